// One row of a list box: texts, formatting caches, measured size and the
// picture asked once. See SkinListItem.h.
#include "SkinListItem.h"

#include <algorithm>

#include "Picture.h"
#include "SkinInterface.h"
#include "SkinListBox.h"
#include "modTools.h"

// Resolves column names through the list's header row, expands the list's two format strings into
// cached texts and measures the left one. Data runs from the columns through format into the left
// text and on to the cached size, so asking for the size can also fill the left text's cache. An
// empty string marks a text, and -1 a size, that is still to be computed.
SkinListItem::SkinListItem(SkinListBox* owner) : listBox(owner) {}

int SkinListItem::columnIndexOf(const std::string& columnName) const {
    // The header's own columns are the names, so a lookup on the header row itself gives -1.
    if (!listBox || !listBox->header || listBox->header == this) return -1;
    const std::vector<std::string>& names = listBox->header->columns;
    // With three names and two texts the third name gives -1, so a found index is valid in both
    // vectors.
    const size_t shared = std::min(columns.size(), names.size());
    for (size_t i = 0; i < shared; ++i)
        if (names[i] == columnName) return int(i);
    return -1;
}

// The pointer leads into columns, so growing the row can invalidate it.
std::string* SkinListItem::getColumnByName(const std::string& columnName) {
    const int i = columnIndexOf(columnName);
    return i < 0 ? nullptr : &columns[size_t(i)];
}

void SkinListItem::setColumns(const std::vector<std::string>& texts) {
    if (columns.size() < texts.size()) columns.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) columns[i] = texts[i];
    maxWidth = maxHeight = -1;
}

void SkinListItem::setColumn(int i, const std::string& text) {
    // Must precede the size_t casts, which would turn a negative index into a huge one.
    if (i < 0) return;
    if (columns.size() <= size_t(i)) columns.resize(size_t(i) + 1);
    columns[size_t(i)] = text;
    leftFormatted.clear();
    rightFormatted.clear();
    maxWidth = maxHeight = -1;
}

bool SkinListItem::setColumnByName(const std::string& columnName, const std::string& text) {
    const int i = columnIndexOf(columnName);
    if (i < 0) return false;
    setColumn(i, text);
    return true;
}

// Every header column in order replaces its number ("%[1]" for column 0),
// then its name, in the text built so far. A column the row lacks gives "".
void SkinListItem::format(const std::string& pattern, std::string& cache) {
    if (!cache.empty()) return;
    cache = pattern;
    if (!listBox || !listBox->header) return;
    const std::vector<std::string>& names = listBox->header->columns;
    static const std::string kNone;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& text = i < columns.size() ? columns[i] : kNone;
        cache = strreplace(cache, "%[" + std::to_string(i + 1) + "]", text);
        cache = strreplace(cache, "%[" + names[i] + "]", text);
    }
}

const std::string& SkinListItem::getLeftFormattedString() {
    if (listBox) format(listBox->leftFormat, leftFormatted);
    return leftFormatted;
}

const std::string& SkinListItem::getRightFormattedString() {
    if (listBox) format(listBox->rightFormat, rightFormatted);
    return rightFormatted;
}

void SkinListItem::getMaxSize(float* width, float* height) {
    if (maxWidth < 0 || maxHeight < 0) {
        maxWidth = maxHeight = -1;
        if (listBox && listBox->interface)
            listBox->interface->getTextSize(listBox->target, getLeftFormattedString(), &maxWidth, &maxHeight,
                                            listBox->font);
        // Inside the guarded block, so the icon counts once: a text 80 wide with an icon 16 wide
        // caches 96.
        if (icon) maxWidth += float(icon->width);
    }
    if (width) *width = maxWidth;
    if (height) *height = maxHeight;
}

// A null answer is final too, and later calls get the first picture whatever size they pass.
CPicture* SkinListItem::getPicture(int size) {
    if (!pictureAsked && !picture) {
        if (listBox && listBox->pictureCallback)
            picture = listBox->pictureCallback(this, size, listBox->pictureCallbackData);
        pictureAsked = true;
    }
    return picture;
}
