// Sorting a browser folder's entries by a column (a frame id or a named
// key), the folder's cover picture, and the sorted-set insertion used to drop
// repeated rows. Sorting runs on the calling thread and moves entries under
// the folder's entry lock (each exchange takes it); pictures are made once
// per size and owned by the folder. Times in milliseconds.
#include "TagCacheDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "ID3v2Tag.h"
#include "Picture.h"
#include "PlatformIndependent.h"
#include "modTools.h"
#include "quicksort.h"

namespace {

// Keys compared by their own rules rather than as frame texts.
const std::unordered_set<std::string> kNamedKeys = {
    "Color",    "kbps",         "Order",    "CamelotKey", "TimePlayed", "Playcount", "FileNameOnly",
    "FileName", "PathOnly",     "Extension", "TBPM",      "TYER",       "POPM"};

int compareNumbers(double x, double y) { return x > y ? 1 : (x < y ? -1 : 0); }

std::string extensionOf(const std::string& path) {
    if (path.size() < 6)
        return std::string();
    return path[path.size() - 4] == '.' ? path.substr(path.size() - 3) : path.substr(path.size() - 4);
}

// The first frame with this id as text, null when absent.
const std::string* frameText(CID3v2Tag* tag, const std::string& id) { return tag->getFrame(id); }

// Picture names that mark a cover, compared at the start ignoring case.
const char* const kCoverNames[] = {"cd.", "folder", "front", "album"};

int sign(int order) { return order < 0 ? -1 : (order > 0 ? 1 : 0); }

// The title tie-break of two entries' tie-break frames (null: absent).
int compareTieFrames(const std::string* tx, const std::string* ty) {
    if (!tx)
        return -1;
    if (!ty)
        return 1;
    return sign(strcmpCI(*tx, *ty));
}

// Two entries' texts of the sort key: as numbers (equal numbers are equal,
// no tie-break), else ignoring case with the tie-break on equality.
int compareKeyTexts(const std::string& kx, const std::string& ky, bool numeric, bool tie, const std::string* tx,
                    const std::string* ty) {
    if (numeric) {
        const double nx = strToDbl(kx), ny = strToDbl(ky);
        if (nx == ny)
            return 0;
        return ny > nx ? -1 : 1;
    }
    const int order = strcmpCI(kx, ky);
    if (order != 0)
        return sign(order);
    return tie ? compareTieFrames(tx, ty) : 0;
}

// A frame key's comparison: entries without the frame go first.
int compareKeyFrames(const std::string* kx, const std::string* ky, bool numeric, bool tie, const std::string* tx,
                     const std::string* ty) {
    if (!kx && !ky)
        return tie ? compareTieFrames(tx, ty) : 0;
    if (!kx)
        return -1;
    if (!ky)
        return 1;
    return compareKeyTexts(*kx, *ky, numeric, tie, tx, ty);
}

// An entry's texts of a frame key and of the tie-break frame, looked up once
// per sort: ASCII letters in lower case, cut at the first NUL, so that the
// texts compare bytewise as strcmpCI compares the frames; the key's number
// for a numeric sort.
struct FrameKey {
    bool has = false, hasTie = false;
    std::string text, tie;
    double number = 0;
};

std::string foldedText(const std::string& text) {
    std::string folded(text.c_str());
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return folded;
}

// As compareKeyFrames: entries without the key first, numbers as numbers
// (equal numbers are equal), texts ignoring case with the tie-break frame
// on equality (entries without it first; two without it are equal).
int compareFrameKeys(const FrameKey& x, const FrameKey& y, bool numeric, bool tie) {
    auto ties = [&] {
        if (!tie)
            return 0;
        if (!x.hasTie || !y.hasTie)
            return x.hasTie == y.hasTie ? 0 : (x.hasTie ? 1 : -1);
        return sign(x.tie.compare(y.tie));
    };
    if (!x.has || !y.has)
        return x.has == y.has ? ties() : (x.has ? 1 : -1);
    if (numeric)
        return x.number == y.number ? 0 : (x.number < y.number ? -1 : 1);
    const int order = sign(x.text.compare(y.text));
    return order != 0 ? order : ties();
}

} // namespace

void TagCacheDirectory::sort(const std::string& key, bool toggle) {
    if (key != sortField || !sorted) {
        sortReverse = false;
    } else {
        if (!toggle)
            return;
        sortReverse = !sortReverse;
    }
    const double start = timeGetExactTime();
    sortField = key;
    namedSortField = kNamedKeys.count(key) != 0;
    numericSort = key == "TRCK" || key == "TLEN";
    const int count = (int)getNbTags();
    {
        EntryLock lock(csEntries);
        if (key == "Shuffle") {
            for (int i = 0; i < count; ++i) {
                const int j = (int)((unsigned)rand() % (unsigned)count);
                if (j != i)
                    swapItems(this, i, j);
            }
        } else if (!namedSortField && (tagProps.empty() || tagProps.size() == tags.size())) {
            // Each entry's texts are looked up and folded once, the entries'
            // order is sorted (stable: equal entries keep their order) and
            // applied once: an exchange of entries through the callbacks
            // took the entry lock each time and strcmpCI folded both texts
            // at every comparison (a search's 10,000 hits took 12 to 60 ms).
            const bool tie = !secondarySortField.empty();
            std::vector<FrameKey> keys((size_t)count);
            for (size_t i = 0; i < keys.size(); ++i) {
                FrameKey& k = keys[i];
                if (const std::string* text = tags[i]->getFrame(key)) {
                    k.has = true;
                    if (numericSort)
                        k.number = strToDbl(*text);
                    else
                        k.text = foldedText(*text);
                }
                if (const std::string* text = tie ? tags[i]->getFrame(secondarySortField) : nullptr) {
                    k.hasTie = true;
                    k.tie = foldedText(*text);
                }
            }
            std::vector<size_t> order(keys.size());
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            const bool reverse = sortReverse, numeric = numericSort;
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return reverse ? compareFrameKeys(keys[b], keys[a], numeric, tie) < 0
                               : compareFrameKeys(keys[a], keys[b], numeric, tie) < 0;
            });
            std::vector<CID3v2Tag*> sortedTags(order.size());
            std::vector<tAdditionalTagInfo*> sortedProps(tagProps.empty() ? 0 : order.size());
            for (size_t i = 0; i < order.size(); ++i) {
                sortedTags[i] = tags[order[i]];
                if (!sortedProps.empty())
                    sortedProps[i] = tagProps[order[i]];
            }
            tags.swap(sortedTags);
            if (!sortedProps.empty())
                tagProps.swap(sortedProps);
        } else {
            quicksort(this, &TagCacheDirectory::getItem, 0, count, &TagCacheDirectory::swapItems,
                      &TagCacheDirectory::comparer);
        }
    }
    sorted = true;
    const double took = timeGetExactTime() - start;
    if (took > 20.0 || count > 300)
        printf("Sorting %d items took %s ms\n", count, dblToStr(took, 2).c_str());
}

int TagCacheDirectory::comparer(void* folder, void* a, void* b) {
    return static_cast<TagCacheDirectory*>(folder)->compare((int)(intptr_t)a, (int)(intptr_t)b);
}

int TagCacheDirectory::compare(int a, int b) {
    EntryLock lock(csEntries);
    if (sortReverse)
        std::swap(a, b);
    CID3v2Tag* x = tags[(size_t)a];
    CID3v2Tag* y = tags[(size_t)b];

    const bool tie = !secondarySortField.empty();
    const std::string* tx = tie ? frameText(x, secondarySortField) : nullptr;
    const std::string* ty = tie ? frameText(y, secondarySortField) : nullptr;
    auto compareTexts = [&](const std::string& kx, const std::string& ky) {
        return compareKeyTexts(kx, ky, numericSort, tie, tx, ty);
    };
    const std::string& key = sortField;
    if (!namedSortField)
        return compareKeyFrames(frameText(x, key), frameText(y, key), numericSort, tie, tx, ty);
    if (key == "TBPM")
        return compareNumbers(x->getBPM(), y->getBPM());
    if (key == "POPM")
        return compareNumbers(x->getRating(), y->getRating());
    if (key == "Playcount")
        return compareNumbers(x->playCount, y->playCount);
    if (key == "Order" || key == "TimePlayed") {
        const tAdditionalTagInfo* ix = getTagProps(a);
        const tAdditionalTagInfo* iy = getTagProps(b);
        if (key == "Order")
            return ix && iy ? compareNumbers(ix->order, iy->order) : 0;
        if (ix && iy && ix->timePlayed > 0 && iy->timePlayed > 0)
            return compareNumbers((double)ix->timePlayed, (double)iy->timePlayed);
        return compareNumbers((double)x->lastPlayed, (double)y->lastPlayed);
    }
    if (key == "TYER")
        return compareTexts(x->getYearStr(false), y->getYearStr(false));
    if (key == "Extension")
        return compareTexts(extensionOf(x->path), extensionOf(y->path));
    if (key == "FileNameOnly")
        return compareTexts(getFileName(x->path), getFileName(y->path));
    if (key == "FileName" || key == "PathOnly")
        return compareTexts(x->path, y->path);
    if (key == "Color")
        return compareTexts(x->getFrameTXXX("Color"), y->getFrameTXXX("Color"));
    return compareTexts(std::string(), std::string());  // "kbps", "CamelotKey": the title decides
}

CPicture* TagCacheDirectory::getPicture(int width, int height, const std::string& /*unused*/) {
    for (CPicture* picture : pictures)
        if ((picture->width == width && picture->height <= height) ||
            (picture->height == height && picture->width <= width))
            return picture;

    std::string chosen, fallback;
    int counted = 0;
    {
        EntryLock lock(csEntries);
        for (const std::string& name : files) {
            if (!CPicture::isValidFileType(name))
                continue;
            bool cover = false;
            for (const char* prefix : kCoverNames)
                cover |= isLeftCI(name, prefix);
            if (cover) {
                chosen = name;
                break;
            }
            ++counted;
            fallback = name;
        }
    }
    if (chosen.empty() && !fallback.empty() && counted <= 9 && getNbTags() <= 5)
        chosen = fallback;
    if (chosen.empty())
        return nullptr;

    auto* picture = new CPicture();
    picture->load(path + chosen);
    if (picture->width > 0 && picture->height > 0 && width > 0 && height > 0 &&
        (picture->width > width || picture->height > height)) {
        const double scale = std::min(double(width) / picture->width, double(height) / picture->height);
        CPicture* fitted = picture->resizeBest((int)(picture->width * scale), (int)(picture->height * scale), 2);
        if (fitted) {
            delete picture;
            picture = fitted;
        }
    }
    if (picture->width <= 0) {
        delete picture;
        return nullptr;
    }
    pictures.push_back(picture);
    return picture;
}

bool TagCacheDirectory::insertUniqueIntIntoSortedVector(std::vector<int>& values, int value) {
    if (!values.empty() && values.back() < value) {
        values.push_back(value);
        return true;
    }
    if (!values.empty() && values.back() == value)
        return false;
    auto at = std::lower_bound(values.begin(), values.end(), value);
    if (at != values.end() && *at == value)
        return false;
    values.insert(at, value);
    return true;
}
