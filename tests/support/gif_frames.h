// A GIF read back with giflib as a viewer shows it: every frame composed
// over the ones before, its delay, and whether it loops. For the tests of
// the animated output.
#pragma once
#include <gif_lib.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace naptest {

struct GifFrames {
    std::vector<std::vector<unsigned char>> rgb;  // each frame composed over the ones before
    std::vector<int> delays;                      // centiseconds
    bool loops = false;
    int width = 0, height = 0;
};

inline GifFrames readGif(const std::filesystem::path& path) {
    GifFrames out;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return out;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return out;
    }
    out.width = gif->SWidth;
    out.height = gif->SHeight;
    // The canvas starts black and lives across the whole loop, so pixels a frame does not paint
    // keep what earlier frames left there.
    std::vector<unsigned char> screen(static_cast<size_t>(out.width) * out.height * 3, 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        // A frame without a graphics control extension ends with delay 0 and no transparent
        // colour; that constant is -1, which no index read from a byte can equal.
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        // A frame's own colour table wins over the table the whole file shares.
        const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
        for (int y = 0; y < image.ImageDesc.Height; ++y)
            for (int x = 0; x < image.ImageDesc.Width; ++x) {
                const int index = image.RasterBits[y * image.ImageDesc.Width + x];
                // Skipping leaves the earlier frame's pixel in place, and the count check keeps
                // the lookup inside a short table.
                if (index == gcb.TransparentColor || !map || index >= map->ColorCount) continue;
                // Frames may cover only part of the screen: at width 10, a frame at Left 2, Top 1
                // puts its x 3, y 0 at (1 * 10 + 2 + 3) * 3 = byte 45.
                unsigned char* p =
                    &screen[(static_cast<size_t>(image.ImageDesc.Top + y) * out.width + image.ImageDesc.Left + x) * 3];
                p[0] = map->Colors[index].Red;
                p[1] = map->Colors[index].Green;
                p[2] = map->Colors[index].Blue;
            }
        // The push copies the canvas, so painting later frames cannot change this one.
        out.rgb.push_back(screen);
        out.delays.push_back(gcb.DelayTime);
        for (int k = 0; k < image.ExtensionBlockCount; ++k) {
            const ExtensionBlock& b = image.ExtensionBlocks[k];
            // The block's name is compared by length and memcmp because its bytes carry no
            // terminator.
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0)
                out.loops = true;
        }
    }
    DGifCloseFile(gif, &error);
    return out;
}

}  // namespace naptest
