// The browser's view of the media library: where its folder tree gets the
// folders it shows. On the program's own run that is the tag database's
// folder cache (TagCache::getFolder); tests hand in their own source to
// stand in for folder kinds the library does not load here (iTunes, the
// stores). Main thread only.
#pragma once

#include <string>
#include <vector>

#include "SkinListBox.h"

class TagCache;
class TagCacheDirectory;

class BrowserFolderSource {
public:
    virtual ~BrowserFolderSource() = default;
    // TagCache::getFolder: the folder of a path, created when missing (never
    // null); background queues its loading (priority: in front), force
    // reloads it; mode 0 lists a disk folder at once, 2 defers the listing
    // and never queues.
    virtual TagCacheDirectory* getFolder(const std::string& path, bool background, bool priority, bool force,
                                         int mode) = 0;
};

// The source over the tag database.
class TagCacheFolderSource : public BrowserFolderSource {
public:
    explicit TagCacheFolderSource(TagCache* cache) : cache(cache) {}
    TagCacheDirectory* getFolder(const std::string& path, bool background, bool priority, bool force,
                                 int mode) override;

private:
    TagCache* cache;
};

// A copy of the folder's sub-folder names and plain file names, taken under
// its entry lock (another thread may be listing it).
void browserFolderListing(TagCacheDirectory* folder, std::vector<std::string>* folders,
                          std::vector<std::string>* files);

// True for names ending in ".m3u" or ".spl" in any letter case.
bool isBrowserPlaylistName(const std::string& name);

// The default mount folders of removable volumes for a user.
std::vector<std::string> defaultVolumeRoots(const std::string& user);

// The song lists' row picture, row pane and list pane, installed on the file
// and playlist lists (VellmixSongPanes.cpp). The user data of the first two is the application object.
CPicture* browserRowPicture(SkinListItem* row, int size, void* app);
void browserItemPane(CPicture* target, SkinInterface* skinInterface, SkinListItem* row, tagRECT inner, void* app);
void browserListPane(CPicture* target, SkinInterface* skinInterface, SkinListBox* list, tagRECT inner,
                     void* folder);
