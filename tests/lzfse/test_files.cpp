/*
 * Gives the tests access to the shared vectors: the directory path, whole files as bytes, and the
 * manifest as rows that drive the loops and parameterized tests.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrel::lzfse::test {

Bytes readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // A non-fatal check: the caller still gets an empty result and carries on.
    EXPECT_TRUE(file) << "cannot read " << path;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string vectorDir() {
    return std::string(KESTREL_SHARED_DIR) + "/lzfse/vectors";
}

std::vector<VectorInfo> loadManifest() {
    std::vector<VectorInfo> rows;
    std::ifstream file(vectorDir() + "/MANIFEST.tsv");
    std::string line;
    std::getline(file, line);  // column names
    while (std::getline(file, line)) {
        if (line.empty()) continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell);
        // Rows with fewer than six columns are dropped silently, so callers check how many rows
        // they got.
        if (fields.size() < 6) continue;
        VectorInfo info;
        info.name = fields[0];
        info.rawSize = fields[1] == "-" ? 0 : std::stoul(fields[1]);
        // Unlike the raw size, this column has no "-" form; text that is not a number makes
        // std::stoul throw.
        info.compressedSize = std::stoul(fields[2]);
        info.blockMagics = fields[3];
        info.valid = fields[5] == "valid";
        rows.push_back(info);
    }
    return rows;
}

}  // namespace kestrel::lzfse::test
