// Shared by the browser's tests and benchmark: the application object with
// the song-list fills counted, a small skin of windows read from text, and a
// folder source that stands in for the iTunes library and the Zephyrin store
// over the real tag database.
#pragma once

#include "Picture.h"
#include "Skin.h"
#include "SkinObject.h"
#include "SkinWindow.h"
#include "TagCache.h"
#include "TagCacheDirectory.h"
#include "Vellmix.h"
#include "VellmixBrowser.h"
#include "VellmixSkinInterface.h"
#include "modTools.h"

#include <map>
#include <memory>
#include <string>

namespace browsertest {

// The application with the hand-overs to the song lists counted.
class CountingApp : public Vellmix {
public:
    int fileFills[kNbDecks] = {};
    int playlistFills[kNbDecks] = {};
    void fileListShowFolder(int slot) override { ++fileFills[slot]; }
    void playlistListShowPlaylist(int slot) override { ++playlistFills[slot]; }
};

// An object element at x of a window, 200 x 100.
inline std::string listObject(int x, const std::string& name, const std::string& value, const std::string& player) {
    return "<object><name>" + name + "</name><type>listbox</type><value>" + value + "</value><player>" + player +
           "</player><position><x>" + std::to_string(x) + "</x><y>0</y><width>200</width><height>100</height>"
           "</position></object>";
}

// Folders of the real tag database, except that "itunes:" and "moviora:"
// paths get folders of the test (their loaders are not part of this build),
// with the sub-folders the test gives them.
class StoreFolderSource : public BrowserFolderSource {
public:
    explicit StoreFolderSource(TagCache* cache) : cache(cache), disk(cache) {}
    ~StoreFolderSource() override {
        for (auto& entry : fakes) delete entry.second;
    }
    void setSubfolders(const std::string& path, const std::vector<std::string>& names) {
        TagCacheDirectory* folder = fake(path);
        TagCacheDirectory::EntryLock guard(folder->entryLock());
        folder->folders = names;
    }
    TagCacheDirectory* getFolder(const std::string& path, bool background, bool priority, bool force,
                                 int mode) override {
        ++requests;
        if (isLeft(path, "itunes:") || isLeft(path, "moviora:")) return fake(path);
        return disk.getFolder(path, background, priority, force, mode);
    }
    int requests = 0;

private:
    TagCacheDirectory* fake(const std::string& path) {
        TagCacheDirectory*& folder = fakes[path];
        if (!folder) folder = new TagCacheDirectory(path, cache->getDBForFolder(path), cache, true, false, true);
        return folder;
    }
    TagCache* cache;
    TagCacheFolderSource disk;
    std::map<std::string, TagCacheDirectory*> fakes;
};

} // namespace browsertest
