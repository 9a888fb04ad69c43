// SkinListItem: one row of a SkinListBox: its column texts, the application's
// pointer for the row, the row's place in the list's layout and the few
// attributes by which the application styles it (indent, colour, icon). A row
// formats its left and right texts from the list's format strings, where
// "%[N]" (numbered from 1) and "%[Name]" (a header column name) stand for a
// column, measures its left text for popup sizing, and asks the list's
// picture callback once for its picture.
//
// Threads: a row belongs to its list; callers that walk or change rows hold
// the list's lock (SkinListBox.h). Units: skin pixels, content coordinates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPicture;
class SkinListBox;

class SkinListItem {
public:
    explicit SkinListItem(SkinListBox* owner);
    virtual ~SkinListItem() = default;
    SkinListItem(const SkinListItem&) = delete;
    SkinListItem& operator=(const SkinListItem&) = delete;

    // The i-th text; the caller keeps i below getNbColumns.
    std::string* getColumn(int i) { return &columns[size_t(i)]; }
    int getNbColumns() const { return int(columns.size()); }
    // The text of the column whose header name equals the name exactly; null
    // when there is none.
    std::string* getColumnByName(const std::string& columnName);
    // Takes the texts (growing to their count; further columns keep theirs).
    void setColumns(const std::vector<std::string>& texts);
    // Sets one text, growing the row to i + 1 columns when needed.
    void setColumn(int i, const std::string& text);
    // False when no header column has that name.
    bool setColumnByName(const std::string& columnName, const std::string& text);
    // The left / right text in the no-header mode, formatted once and cached.
    const std::string& getLeftFormattedString();
    const std::string& getRightFormattedString();
    // Size of the left text with the icon, measured once per column change.
    void getMaxSize(float* width, float* height);
    // The row's picture, asked once of the list's picture callback.
    CPicture* getPicture(int size);

    std::vector<std::string> columns; // the row's texts in column order
    std::string leftFormatted;        // cached left text; empty = not formatted yet
    std::string rightFormatted;       // cached right text
    float maxWidth = -1, maxHeight = -1; // cached left text size (icon included); -1 not measured
    SkinListBox* listBox = nullptr;   // not owned
    void* data = nullptr;             // the application's pointer; never touched by the list
    int left = 0, right = 0, top = 0, bottom = 0; // set by the list's layout
    bool selected = false;            // in the list's selection; kept by the list
    int index = 0;                    // position in the list; set by the layout
    int indent = 0;                   // tree depth (x 5 pixels)
    uint32_t color = 0;               // 0x00BBGGRR text colour; 0 = the list's colours
    CPicture* icon = nullptr;         // not owned
    CPicture* picture = nullptr;      // from the picture callback; not owned
    bool pictureAsked = false;        // the picture callback was asked (or there was none)

private:
    // Index of the first column, among those the row and the header both
    // have, whose header name equals the name; -1 none.
    int columnIndexOf(const std::string& columnName) const;
    void format(const std::string& pattern, std::string& cache);
};
