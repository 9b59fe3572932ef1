// `naplps batch IN_DIR OUT_DIR`: every .nap file below a folder converted in
// parallel, keeping the folder structure, with a summary of what failed and
// what was skipped.
#pragma once
#include <string>

#include "convert.h"

namespace naplps {

class Filter;

struct BatchOptions {
    std::string inputDir;
    std::string outputDir;
    // Every conversion's options; input and output are set per file, and the
    // format is always set.
    ConvertOptions convert;
    int jobs = 0;               // 0: one per hardware thread
    bool skipExisting = false;  // leave pictures whose output exists
    bool dryRun = false;        // list what would be converted, write nothing
    bool json = false;          // the summary as one JSON object on standard output
    bool gallery = false;       // also OUT_DIR/index.html, a page of every picture (host/cli/gallery.h)
    // That page plays each picture in the web player (GalleryOptions::playerScript).
    bool galleryPlayer = false;
};

// Runs the batch; prints progress (on a terminal) and the summary on stderr.
// Returns 0 when every file converted, 1 when any failed, 2 when the folders
// themselves are unusable.
int runBatchCommand(const Filter* filter, const BatchOptions& options);

}  // namespace naplps
