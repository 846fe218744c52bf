// Rows of a table test that cannot run here (no privilege for them, say). A row that cannot
// run is noted and the loop goes on to the next; the test ends skipped and names them:
//     if (skipped.any()) GTEST_SKIP() << skipped.summary();
// An early GTEST_SKIP inside the loop would drop every row after it without a word.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace brenik::test {

class SkippedRows {
public:
    void add(std::string row, std::string why) { rows_.push_back(std::move(row) + " (" + std::move(why) + ")"); }
    bool any() const { return !rows_.empty(); }
    std::size_t count() const { return rows_.size(); }

    // What the test prints as its reason for being skipped.
    std::string summary() const {
        std::string text = std::to_string(rows_.size()) + (rows_.size() == 1 ? " row" : " rows") +
                           " skipped here (the others ran):";
        for (const std::string& row : rows_) text += "\n  " + row;
        return text;
    }

private:
    std::vector<std::string> rows_;
};

}  // namespace brenik::test
