// One search of the session as the Runs window lists it: the grid, the options, which
// search, what it gave and what it cost; and the table's text and CSV.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CDib;
class CIFSM;

struct SearchRun {
    int parentLevel = 0;
    int childLevel = 0;
    bool bestParent = false;
    bool bestOrientation = false;
    bool refined = false;
    float totalError = 0;
    double psnr10 = 0;       // of the image decoded in 10 iterations from black, against the target
    std::size_t bytes = 0;   // of the transform document
    double seconds = 0;      // the search's wall-clock time
};

// The figures of a finished search on `model` (the transform it wrote) and `target`.
SearchRun DescribeRun(CIFSM& model, const CDib& target, bool bestParent, bool bestOrientation, bool refined,
                      float totalError, double seconds);

// The column titles, and one run's cells in the same order (`number` counts from 1).
const std::vector<std::string>& RunColumns();
std::vector<std::string> RunCells(const SearchRun& run, int number);

// The table as CSV: the titles, then one line per run; a cell holding a comma, a quote
// or a line break is quoted, its quotes doubled. Lines end with CR LF.
std::string RunsCsv(const std::vector<SearchRun>& runs);
