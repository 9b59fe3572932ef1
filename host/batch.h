// `naplps batch IN_DIR OUT_DIR`: every .nap file below a folder converted in
// parallel, keeping the folder structure, with a summary of what failed.
//
// Wiring into main.cpp (CLI11):
//     naplps::BatchOptions batch;
//     CLI::App* batchCmd = naplps::addBatchOptions(app, batch);
//     ... app.parse(argc, argv) ...
//     if (batchCmd->parsed()) return naplps::runBatchCommand(filter, batch);
#pragma once
#include <string>

#include "convert.h"

namespace CLI {
class App;
}

namespace naplps {

class Filter;

struct BatchOptions {
    std::string inputDir;
    std::string outputDir;
    OutputFormat format = OutputFormat::Png;
    int jobs = 0;  // 0: one per hardware thread
    int width = 0;
    int height = 0;
    Fit fit = Fit::Contain;
    int bitsPerPixel = 24;
    bool antialias = true;
};

// Adds the "batch" subcommand with its arguments and options, which fill
// `options` when parsed; returns the subcommand.
CLI::App* addBatchOptions(CLI::App& app, BatchOptions& options);

// Runs the batch; prints progress (on a terminal) and the summary on stderr.
// Returns 0 when every file converted, 1 when any failed, 2 when the folders
// themselves are unusable.
int runBatchCommand(const Filter& filter, const BatchOptions& options);

}  // namespace naplps
