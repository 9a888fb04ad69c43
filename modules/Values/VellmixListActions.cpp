// The answers to the browser lists' events: clicks on rows (double clicks
// load a song onto a deck or add it to the wait list, folder rows open or
// expand, right clicks open the song and folder menus), clicks on the header
// (sort, the column menu), row drags and the Delete key (playlist rows).
// Every other list gets the skin engine's behaviour (the popup menu's list
// presses the picked row's value).
//
// Threads: main thread (the list control's input).
#include "ID3v2Tag.h"
#include "PictureSlideShow.h"
#include "PlatformIndependent.h"
#include "SkinListBox.h"
#include "SkinListItem.h"
#include "SkinObject.h"
#include "SkinRect.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixPlayer.h"
#include "VellmixSkinInterface.h"
#include "VellmixStore.h"
#include "VellmixValueGroups.h"
#include "modTools.h"

// Turns clicks, drags and deletions in the browser lists into work on decks, playlists, folders
// and popup menus. The event handlers test the list's value code, hand lists they do not serve to
// SkinInterface, and turn the object's player into the browser index that selects the shown folder
// and list box. Row clicks go on to listDoubleClick, songMenu, folderClick or folderMenu. The
// menus do not act themselves: their rows carry a value, a specifier and a browser number for a
// later press. Where a folder's content changes, the folder is changed first and the lists showing
// it follow.
int browserOfListObject(const SkinObject* object) {
    // An object without a valid deck number falls back to browser 0, so the result can index the
    // arrays kept per browser without another check.
    return object && object->player >= 0 && object->player < Vellmix::kNbDecks ? object->player : 0;
}

std::string songPathOfRow(Vellmix* app, SkinListItem* row) {
    if (!row) return std::string();
    // Counts loaded columns only, because a row has no cells for the others. With columns Title
    // (loaded), Genre (not loaded) and FileName (loaded), the path is in cell 1, not 2. A row too
    // short for that cell gives an empty path.
    int k = 0;
    for (const tPlaylistColumn& column : app->playlistColumns) {
        if (!column.load) continue;
        if (column.id == "FileName") return k < row->getNbColumns() ? *row->getColumn(k) : std::string();
        ++k;
    }
    // Reached when no loaded column has the id "FileName"; the row is then asked for a column of
    // that name.
    const std::string* cell = row->getColumnByName("FileName");
    return cell ? *cell : std::string();
}

namespace {
namespace listactions {

constexpr int kClickLeft = 1, kClickRight = 2, kClickDouble = 4;
constexpr int kValuePlaylist = 26, kValueFoldersAndCases = 27, kValueFolders = 28, kValueFiles = 29;
constexpr int kValueSetSinger = 195;
constexpr uint32_t kHiddenColumnColor = 0x808080;

bool isSongList(int value) { return value == kValuePlaylist || value == kValueFiles; }
bool isFolderList(int value) { return value == kValueFoldersAndCases || value == kValueFolders; }

// A missing row and a missing column both give an empty text, which the folder methods take as
// nothing to act on.
std::string rowColumn(SkinListItem* row, const char* name) {
    const std::string* text = row ? row->getColumnByName(name) : nullptr;
    return text ? *text : std::string();
}

// The range is tested while the index is still signed; a negative one would become a huge number
// in the cast. Callers can pass the null result on to songPathOfRow and rowColumn, which accept
// it.
SkinListItem* rowAt(SkinListBox* box, int index) {
    return box && index >= 0 && index < box->getNbItems() ? box->getRow(unsigned(index)) : nullptr;
}

// The instance of the list's window that menus open on: the browser's own
// when it is shown, else instance 0.
int menuInstance(SkinObject* object, int browser) {
    SkinWindow* window = object->window;
    return window && window->states[browser].shown ? browser : 0;
}

tMenuRow menuRow(const std::string& caption, const std::string& value, const std::string& specifier, int browser) {
    tMenuRow row;
    row.text = caption;
    row.value = value;
    row.specifier = specifier;
    row.player = std::to_string(browser);
    return row;
}

// The four cells must keep this order: text, value, specifier, player. The colour is applied only
// when colorSet is true, so rows without one keep the list's own.
void appendRow(SkinListBox* list, const tMenuRow& row) {
    SkinListItem* item = list->addRow({row.text, row.value, row.specifier, row.player}, nullptr);
    if (item && row.colorSet) item->color = row.color;
}

// The pointer's x and the bottom of the clicked row, in the window.
void belowRow(SkinListBox* box, SkinObject* object, SkinListItem* row, int x, float* outX, float* outY) {
    // For a list at (100, 50), a click at x 30 on a row whose top is 40 and whose height is 20
    // gives (130, 110). Without a row the menu opens at the list's top edge.
    const float left = object->rect ? object->rect->x1 : 0.0f, top = object->rect ? object->rect->y1 : 0.0f;
    *outX = left + float(x);
    *outY = top + (row ? box->getItemPositionTop(row) + float(box->rowHeight) : 0.0f);
}

void showMenuList(VellmixSkinInterface& ui, SkinObject* object, int instance, SkinListBox* list, float x, float y) {
    // Width and height are taken from the list at this moment, so all rows have to be in it before
    // this call.
    list->setDirty(true);
    ui.showPopupMenu(object->window, instance, x, y, list->getMaxWidth(), list->getTotalHeight(), true);
}

} // namespace listactions
} // namespace


// ---- double click ----

void VellmixSkinInterface::listDoubleClick(SkinObject* object, int browser, const std::string& song) {
    Vellmix* app = this->app;
    if (!app || song.empty()) return;
    // Only the file list obeys the double click setting. Its case 0 leaves the switch and goes on
    // to the deck choice below, as a playlist row does directly.
    if (object->value == listactions::kValueFiles) {
        switch (app->PLFILEDOUBLECLICKACTION) {
        case 0: break;
        case 1: addToWaitList(object, browser, song); return;
        default: return; // "donothing", and "preview" has no action here
        }
    }
    // Karaoke mode uses deck 0 alone; otherwise decks 0 and 1 are candidates, however many decks
    // there are.
    const int considered = app->karaokeMode ? 1 : 2;
    for (int d = 0; d < considered; ++d)
        if (!listDeckPlaying(d)) {
            listDeckLoad(d, song);
            return;
        }
    // Reached when all candidates are playing. The first one with a main volume of exactly 0 is
    // taken: with volumes 0.8 and 0.0 the song goes to deck 1. If none is silent, deck 0 gets the
    // song although it is playing.
    for (int d = 0; d < considered; ++d)
        if (listDeckMainVolume(d) == 0.0) {
            listDeckLoad(d, song);
            return;
        }
    listDeckLoad(0, song);
}

void VellmixSkinInterface::addToWaitList(SkinObject* object, int browser, const std::string& song) {
    Vellmix* app = this->app;
    BrowserFolderSource* source = app->folderSource();
    if (!source) return;
    // The target is the playlist open in browser 0, whichever browser was clicked, then the
    // autoplay folder, then waitlist.m3u in the playlists folder.
    std::string path = app->CURRENTPLAYLIST[0];
    if (path.empty()) path = app->autoPlayFolder;
    if (path.empty()) path = app->playlistsFolder + "/waitlist.m3u";
    TagCacheDirectory* list = source->getFolder(path, false, true, false, 0);
    // A double click in a file list that already shows the target does nothing, so a song is not
    // appended to the list it was picked from.
    if (!list || list == app->shownFileFolder[browser]) return;
    (void)object;
    // The song's shared tag (a playlist does not own its entries' tags).
    CID3v2Tag* shared = app->tagCache ? app->tagCache->getTagByFilename(song) : nullptr;
    if (!shared) return;
    list->addTag(shared, false);
    if (app->karaokeMode) {
        // The specifier joins list and song, as in "lists/waitlist.m3u||song.mp3". This comes
        // after addTag, so the entry is in the list when the singer is asked for.
        const std::string singer = list->path + "||" + song;
        handleMouseClickSimple(listactions::kValueSetSinger, &singer, browser, false, SKINBUTTON_LEFT);
        handleMouseClickSimple(listactions::kValueSetSinger, &singer, browser, true, SKINBUTTON_LEFT);
    }
    CID3v2Tag* tag = nullptr;
    tAdditionalTagInfo* info = nullptr;
    {
        // The count and the last entry are read under one lock, so the list cannot change between
        // the two. The lock ends with this block and is not held during the list box work below.
        TagCacheDirectory::EntryLock entries(list->entryLock());
        const unsigned count = list->getNbTags();
        if (count == 0) return;
        tag = list->getTag(count - 1);
        info = list->getTagProps(int(count - 1));
    }
    // Several browsers may show the same list, as files or as a playlist. Each gets the new row
    // appended, which avoids rebuilding its whole list.
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        if (app->shownFileFolder[b] == list && app->fileListBox[b])
            app->addTagToListbox(tag, info, app->fileListBox[b], true);
        SkinListBox* box = app->playlistListBox[b];
        if (app->shownPlaylistFolder[b] == list && box) {
            app->addTagToListbox(tag, info, box, false);
            // Held from fetching the last row until it has been selected and scrolled to, so that
            // another thread cannot remove the row in between.
            std::lock_guard<std::recursive_mutex> guard(box->lock);
            if (SkinListItem* last = listactions::rowAt(box, box->getNbItems() - 1)) {
                box->selectItem(last, false);
                box->ensureVisible(last);
            }
        }
    }
}

// ---- song menus ----

void VellmixSkinInterface::songMenu(SkinObject* object, SkinListBox* box, int browser,
                                    const std::vector<int>& rows, int x) {
    Vellmix* app = this->app;
    // The rows must not be empty here; handleItemClick returns before this call when they are. The
    // first row decides which menu opens and where.
    SkinListItem* row = listactions::rowAt(box, rows.front());
    const std::string song = songPathOfRow(app, row);
    const int instance = listactions::menuInstance(object, browser);
    float mx = 0, my = 0;
    listactions::belowRow(box, object, row, x, &mx, &my);
    const std::string player = std::to_string(browser);
    if (isLeftCI(song, "moviora:") || isLeftCI(song, "medianet:")) {
        SkinListBox* list = popupList();
        if (!list) return;
        // A path of the form "prefix:12:34" splits at the colons into three parts. The preview
        // uses the third, "34", and the purchase uses the second, "12"; the other kind of store
        // song passes its whole path on.
        const std::vector<std::string> parts = strsplit(song, ":", -1);
        const bool video = isLeftCI(song, "moviora:");
        std::vector<tMenuRow> menu;
        // The preview row needs both the third part and a configured server. Without them the menu
        // still offers the purchase.
        if (video && parts.size() >= 3) {
            const std::shared_ptr<const tStoreSetup> store = app->makeStoreSetup();
            if (store && !store->movioraServer.empty())
                // The video id comes from the catalogue: encoded, it stays one query value.
                menu.push_back(listactions::menuRow(
                    "Preview...", "OpenURL",
                    store->movioraServer + "/searchvid.qelm?vidid=" + tmpURLEncode(parts[2], false), browser));
        }
        menu.push_back(listactions::menuRow("Buy Song...", "DownloadSong",
                               video ? "moviora:" + (parts.size() >= 2 ? parts[1] : std::string()) : song, browser));
        fillPopupList(list, menu, -1);
        listactions::showMenuList(*this, object, instance, list, mx, my);
        return;
    }
    SkinListBox* list = popupCustomMenu(object->window, instance, "file_rightclick", browser, song, mx, my, false, false);
    if (!list) return;
    // Stays locked until the menu has been shown, so the size that showMenuList measures fits the
    // rows added here.
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    const bool files = object->value == listactions::kValueFiles;
    if (app->karaokeMode) {
        // In the file list the row appears only while the open folder is an .m3u playlist. The
        // specifier differs by origin: "pl" for the playlist, "br" for the file list.
        if (!files)
            listactions::appendRow(list, listactions::menuRow("Change Singer...", "SetSinger", "pl", browser));
        else if (isRightCI(app->CURRENTFOLDER[browser], ".m3u"))
            listactions::appendRow(list, listactions::menuRow("Change Singer...", "SetSinger", "br", browser));
    }
    if (isRightCI(song, ".cda")) {
        // One specifier carries all the rows, each path in its own element: two tracks give
        // "<src>1.cda</src><src>2.cda</src>".
        std::string sources;
        for (int index : rows)
            sources += "<src>" + songPathOfRow(app, listactions::rowAt(box, index)) + "</src>";
        listactions::appendRow(list, listactions::menuRow("Rip selected tracks...", "ConvertTrack", sources, browser));
    }
    if (files) {
        listactions::appendRow(list, listactions::menuRow("Add to playlist", "Keyboard", "pl_playlist_add", browser));
        // appendRow can only add at the end, so the new row is moved to the top afterwards: in a
        // menu that had five rows it goes from index 5 to 0.
        list->moveItem(list->getRow(unsigned(list->getNbItems() - 1)), 0);
    }
    (void)player;
    listactions::showMenuList(*this, object, instance, list, mx, my);
}

// ---- folder clicks and menu ----

void VellmixSkinInterface::folderClick(SkinObject* object, SkinListBox* box, int browser, int rowIndex, int x) {
    Vellmix* app = this->app;
    SkinListItem* row = listactions::rowAt(box, rowIndex);
    const std::string path = listactions::rowColumn(row, "Path");
    // A path that is not empty also proves that the row exists, so its indent can be read below
    // without a null test.
    if (path.empty()) return;
    (void)object;
    // The strip that opens and closes a folder widens with its depth. At indent 2 it ends at 2 * 5
    // + 10 = 20, so a click at x 15 toggles the folder and one at x 25 changes to it.
    if (app->FOLDEROPENCLOSEMODE && x < row->indent * 5 + 10) {
        BrowserFolderSource* source = app->folderSource();
        TagCacheDirectory* folder = source ? source->getFolder(path, true, true, false, 0) : nullptr;
        if (folder) {
            folder->setOpen(!folder->isOpen());
            app->updateFolderList(browser);
        }
        // Returns even when the folder was not found, so a click in the strip does not change the
        // current folder.
        return;
    }
    app->changeFolder(browser, path);
}

void VellmixSkinInterface::folderMenu(SkinObject* object, SkinListBox* box, int browser, int rowIndex, int x) {
    Vellmix* app = this->app;
    SkinListItem* row = listactions::rowAt(box, rowIndex);
    std::string p = listactions::rowColumn(row, "Path");
    if (p.empty()) return;
    const int instance = listactions::menuInstance(object, browser);
    float mx = 0, my = 0;
    listactions::belowRow(box, object, row, x, &mx, &my);
    SkinListBox* list = popupCustomMenu(object->window, instance, "folder_rightclick", browser, p, mx, my, false, false);
    if (!list) return;
    std::lock_guard<std::recursive_mutex> guard(list->lock);
    const std::string& current = app->CURRENTFOLDER[browser];
    // When the browser shows this folder with its subfolders, the rows added from here on use the
    // "recurse:" path. The custom menu above was already given the plain one.
    if (current == "recurse:" + p) p = current;
    const std::string autoPlay = app->autoPlayFolder;
    // One row both sets and unsets: an empty specifier clears the setting and a path stores it.
    // The slide show row below works in the same way.
    if (strIsEqualCI(p, autoPlay))
        listactions::appendRow(list, listactions::menuRow("Unset Autoplay Folder", "Autoplay_Folder", "", browser));
    else
        listactions::appendRow(list, listactions::menuRow("Set Autoplay Folder", "Autoplay_Folder", p, browser));
    const std::string slideShow = slideShowFolderPath();
    if (!slideShow.empty() && strIsEqualCI(p, slideShow))
        listactions::appendRow(list, listactions::menuRow("Unset Picture Slide Show", "PictureSlideShow_Folder", "", browser));
    else
        listactions::appendRow(list, listactions::menuRow("Set Picture Slide Show", "PictureSlideShow_Folder", p, browser));
    // An empty playlists folder has to be excluded first, because an empty text is the beginning
    // of any path.
    if (!app->playlistsFolder.empty() && isLeftCI(p, app->playlistsFolder)) {
        // Folder rows end with "/" already: a doubled one would name the new
        // list by a second path that the folder tree never shows as current.
        const std::string inside = "br:" + p + (p.back() == '/' ? "" : "/");
        // For the folder "lists/" the specifier is "br:lists/", and the smart playlist row below
        // sends "br:lists/.spl".
        listactions::appendRow(list, listactions::menuRow("Create new playlist...", "CreateCase", inside, browser));
        listactions::appendRow(list, listactions::menuRow("Create new smart playlist...", "CreateCase", inside + ".spl", browser));
        const std::string name = getFileName(p);
        if (isRightCI(p, ".m3u")) {
            listactions::appendRow(list, listactions::menuRow("Delete " + name + "...", "DeleteFile", p, browser));
        } else if (isRightCI(p, ".spl")) {
            listactions::appendRow(list, listactions::menuRow("Edit " + name + "...", "OpenTagEditor", p, browser));
            listactions::appendRow(list, listactions::menuRow("Delete " + name + "...", "DeleteFile", p, browser));
        }
    }
    bool favourite = false;
    for (const std::string& folder : app->favoriteFolders) favourite = favourite || strIsEqualCI(folder, p);
    if (favourite)
        listactions::appendRow(list, listactions::menuRow("Remove from favorites", "RemoveFavouriteFolder", p, browser));
    else
        listactions::appendRow(list, listactions::menuRow("Add to favorites", "AddFavouriteFolder", p, browser));
    listactions::showMenuList(*this, object, instance, list, mx, my);
}

// ---- the list events ----

void VellmixSkinInterface::handleItemClick(SkinObject* list, const std::vector<int>& rows, int button, int offsetX) {
    // The controller lists get the click first and can end it here, before the list is tested for
    // null.
    if (controllerListClick(list, rows, button)) return;
    if (!list || !app || !(listactions::isSongList(list->value) || listactions::isFolderList(list->value))) {
        SkinInterface::handleItemClick(list, rows, button, offsetX);
        return;
    }
    const int browser = browserOfListObject(list);
    SkinListBox* box = getListBox(list);
    if (!box) return;
    // Set before the test for empty rows, so a click that hits no row still makes this the active
    // list.
    app->activeListBox = box;
    if (rows.empty()) return;
    if (listactions::isSongList(list->value)) {
        if (button == listactions::kClickDouble) {
            std::string song;
            {
                // The lock covers only the copying of the path. It is released before
                // listDoubleClick, which may load a song or add rows to other lists, and the copy
                // stays valid if the row goes.
                std::lock_guard<std::recursive_mutex> guard(box->lock);
                song = songPathOfRow(app, listactions::rowAt(box, rows.front()));
            }
            listDoubleClick(list, browser, song);
        } else if (button == listactions::kClickRight) {
            songMenu(list, box, browser, rows, offsetX);
        }
        return;
    }
    // Folder lists have no branch for a double click, so that event does nothing here.
    if (button == listactions::kClickLeft)
        folderClick(list, box, browser, rows.front(), offsetX);
    else if (button == listactions::kClickRight)
        folderMenu(list, box, browser, rows.front(), offsetX);
}

void VellmixSkinInterface::handleColumnClick(SkinObject* list, int column, int button) {
    if (!list || !app || !listactions::isSongList(list->value)) {
        SkinInterface::handleColumnClick(list, column, button);
        return;
    }
    const int browser = browserOfListObject(list);
    const bool files = list->value == listactions::kValueFiles;
    SkinListBox* box = files ? app->fileListBox[browser] : app->playlistListBox[browser];
    std::vector<tPlaylistColumn>& table = app->playlistColumns;
    // Visibility is kept per browser and separately for file lists and playlists, so the same
    // column can be shown in one and hidden in the other.
    auto shownHere = [&](const tPlaylistColumn& c) {
        return files ? c.visibleBrowser[browser] : c.visiblePlaylist[browser];
    };
    if (button == listactions::kClickLeft) {
        TagCacheDirectory* folder = files ? app->shownFileFolder[browser] : app->shownPlaylistFolder[browser];
        if (!folder || !box) return;
        const std::string header = box->getColumnName(column);
        // The header shows the column's name, while sorting wants its id. A header that matches no
        // column is used as the key itself.
        std::string key = header;
        for (const tPlaylistColumn& c : table)
            if (c.name == header) {
                key = c.id;
                break;
            }
        if (key.empty()) return;
        // There is one sort order per browser, written by its file list and its playlist alike.
        // The folder itself is sorted before the list is rebuilt, because the update has to read
        // the new order.
        app->LBSORTORDER[browser] = key;
        folder->sort(key, true);
        if (files)
            app->updateFileList(browser);
        else
            app->updatePlaylist(browser);
        return;
    }
    if (button != listactions::kClickRight) return;
    SkinListBox* menu = popupList();
    if (!menu) return;
    const std::string value = files ? "ToggleBrowserColumn" : "TogglePlaylistColumn";
    std::vector<tMenuRow> rows;
    int count = 0;
    const tPlaylistColumn* clicked = nullptr;
    // The column index counts loaded columns, hidden ones included. If the column at that index is
    // hidden here, clicked stays null and no move rows are offered.
    for (const tPlaylistColumn& c : table) {
        if (!c.load) continue;
        if (count++ == column) {
            if (shownHere(c)) clicked = &c;
            break;
        }
    }
    if (clicked) {
        // Columns 0 and 1 get no "Move Left" row, so nothing is offered that would move a column
        // into the first place.
        if (column >= 2)
            rows.push_back(listactions::menuRow("Move Left: " + clicked->name, value, "Move Left: " + clicked->name, browser));
        const int headerColumns = box && box->header ? box->header->getNbColumns() : 0;
        if (box && column < headerColumns)
            rows.push_back(listactions::menuRow("Move Right: " + clicked->name, value, "Move Right: " + clicked->name, browser));
    }
    // Goes through the whole table, including columns that are not loaded. Hidden ones are listed
    // in grey so that they can be switched on again.
    for (const tPlaylistColumn& c : table) {
        tMenuRow row = listactions::menuRow(c.name, value, c.name, browser);
        if (!shownHere(c)) {
            row.color = listactions::kHiddenColumnColor;
            row.colorSet = true;
        }
        rows.push_back(row);
    }
    fillPopupList(menu, rows, -1);
    float x = 0, y = 0;
    if (box) {
        // The event carries no pointer position, so the last one the box saw is used, moved from
        // list to window coordinates. Without a box the menu opens at (0, 0).
        x = box->lastMouseX + (list->rect ? list->rect->x1 : 0.0f);
        y = box->lastMouseY + (list->rect ? list->rect->y1 : 0.0f);
    }
    listactions::showMenuList(*this, list, listactions::menuInstance(list, browser), menu, x, y);
}

void VellmixSkinInterface::handleItemDragStart(SkinObject* list, const std::vector<int>& rows) {
    if (!list || !app || !listactions::isSongList(list->value)) {
        SkinInterface::handleItemDragStart(list, rows);
        return;
    }
    SkinListBox* box = getListBox(list);
    if (!box) return;
    std::vector<std::string> paths;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        // A row that no longer exists adds an empty path, so the paths keep the number and order
        // of the rows. The lock is released before the drag starts.
        for (int index : rows) paths.push_back(songPathOfRow(app, listactions::rowAt(box, index)));
    }
    startDragOperation(list, browserOfListObject(list), paths);
}

void VellmixSkinInterface::handleItemDelete(SkinObject* list, int row, bool* keep) {
    if (!list || !app || !(listactions::isSongList(list->value) || listactions::isFolderList(list->value))) {
        SkinInterface::handleItemDelete(list, row, keep);
        return;
    }
    const int browser = browserOfListObject(list);
    // Setting keep tells the list control to leave the row in place. Folder rows are kept in every
    // case.
    if (listactions::isFolderList(list->value)) {
        *keep = true;
        return;
    }
    const bool files = list->value == listactions::kValueFiles;
    // Rows of a file list can be removed only while an .m3u playlist is open; in an ordinary
    // folder they stay.
    if (files && !isRightCI(app->CURRENTFOLDER[browser], ".m3u")) {
        *keep = true;
        return;
    }
    TagCacheDirectory* folder = files ? app->shownFileFolder[browser] : app->shownPlaylistFolder[browser];
    SkinListBox* box = getListBox(list);
    if (!folder || !box) return;
    // The path is copied before the entry is removed, since removeTag needs both the path and the
    // row number.
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(box->lock);
        path = songPathOfRow(app, listactions::rowAt(box, row));
    }
    folder->removeTag(path, row);
    for (int b = 0; b < Vellmix::kNbDecks; ++b) {
        // The list in which the key was pressed is not rebuilt here. After a deletion in browser
        // 0's playlist, the other browsers' playlists showing that folder are updated, and so are
        // all file lists showing it, browser 0's included.
        const bool self = b == browser;
        if (app->shownPlaylistFolder[b] == folder && app->playlistListBox[b] && (files || !self))
            app->updatePlaylist(b);
        if (app->shownFileFolder[b] == folder && app->fileListBox[b] && (!files || !self))
            app->updateFileList(b);
    }
}

// ---- deck and folder seams (tests stand in their own) ----

bool VellmixSkinInterface::listDeckPlaying(int deck) {
    VellmixPlayer* d = app ? app->decks[deck] : nullptr;
    // Parameter 0 serves as the play state, on from 0.5 upwards. A missing deck counts as not
    // playing.
    return d && d->getParam(0) >= 0.5;
}

double VellmixSkinInterface::listDeckMainVolume(int deck) {
    VellmixPlayer* d = app ? app->decks[deck] : nullptr;
    return d ? d->getVolume(0) : 0.0;
}

void VellmixSkinInterface::listDeckLoad(int deck, const std::string& path) {
    if (VellmixPlayer* d = app ? app->decks[deck] : nullptr) d->loadSong(path, false, false);
}

std::string VellmixSkinInterface::slideShowFolderPath() {
    // Gives an empty text when there is no slide show or it has no folder, and folderMenu then
    // offers to set one.
    PictureSlideShow* show = app ? app->slideShow : nullptr;
    return show && show->folder ? show->folder->path : std::string();
}
