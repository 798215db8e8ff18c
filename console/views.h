#pragma once
// The three views of the main window's list: their columns and the rows read from the data.

#include <string>
#include <vector>

struct ViewColumn {
    int headingId;  // string id of the heading
    int width;      // pixels
};

struct ViewTable {
    std::vector<ViewColumn> columns;
    std::vector<std::vector<std::string>> rows;  // one text per column
};

// True for the views that fill the list (external accounts, local accounts, the log).
bool IsListView(int viewId);
// The columns of a view; empty for any other id.
std::vector<ViewColumn> ViewColumns(int viewId);
// Columns and rows of a view, rows in the order the data layer returns them; false (and nothing
// read) for an id that names no list view. A failed query gives the columns and no rows.
bool LoadView(int viewId, ViewTable& table);
// "Yes" for a non-zero switch, else "No" (the same in both languages).
const char* YesNo(int value);
