// The performer's other files and assignments: the song-list columns file
// "playlistcolumns.xml" (a damaged one kept beside itself and told),
// controller assignments, the shipped mapping names, sample sets (the eight
// sampler slots in a folder) and the edited playlists written at quit. A
// write that fails is told with the file and the reason.
//
// Main thread only. The columns file is read once at the end of
// loadSettings and written with the settings (VellmixSettings.cpp), always
// into the support folder (replaced as a whole); the shipped default in the
// program's "support" folder is only read.
#include "Vellmix.h"

#include "HIDDevice.h"
#include "PlatformIndependent.h"
#include "Player.h"
#include "SampleSetFile.h"
#include "Sampler.h"
#include "VellmixXmlText.h"
#include "modTools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>

namespace {

using vxxml::appendElement;
using vxxml::escape;
using vxxml::unescape;

const char* const kColumnTypeWords[] = {"normal", "integer", "float"};

// A visibility family ("visbr" or "vispl"): the common element, overridden
// per browser by a numbered element that is not empty.
void readVisibility(const std::string& column, std::string& lower, const std::string& family, bool (&flags)[4]) {
    const bool common = strToBool(getXMLElementCIFast(column, lower, family, ""));
    for (int n = 0; n < 4; ++n) {
        const std::string own = getXMLElementCIFast(column, lower, family + intToStr(n), "");
        flags[n] = own.empty() ? common : strToBool(own);
    }
}

tPlaylistColumn fileNameColumn() {
    tPlaylistColumn c;
    c.name = "FileName";
    c.id = "FileName";
    c.load = true;
    return c;
}

// The columns the program ships; none there: the file-name column only.
void loadShippedColumns(Vellmix& app) {
    const std::string shipped = app.appFolder + "/support/" + Vellmix::kColumnsFileName;
    if (app.appFolder.empty() || !FileExist(shipped)) {
        app.playlistColumns.assign(1, fileNameColumn());
        app.playlistFormat.clear();
        app.browserFormat.clear();
        return;
    }
    app.readPlaylistColumnsText(readFileContents(shipped));
}

}  // namespace

// ---------------------------------------------------------------------------
// Song-list columns
// ---------------------------------------------------------------------------

void Vellmix::readPlaylistColumnsText(const std::string& text) {
    playlistColumns.clear();
    playlistColumns.push_back(fileNameColumn());
    std::string lower = strtolower(text);
    size_t start = 0;
    for (;;) {
        size_t end = 0;
        const std::string column = getXMLElementCIFast(text, lower, "col", start, &end);
        if (column.empty()) break;
        std::string columnLower = strtolower(column);
        tPlaylistColumn c;
        c.id = unescape(getXMLElementCIFast(column, columnLower, "id", ""));
        c.name = unescape(getXMLElementCIFast(column, columnLower, "name", ""));
        const std::string type = strtolower(getXMLElementCIFast(column, columnLower, "type", ""));
        c.type = 0;
        for (int t = 0; t < 3; ++t)
            if (type == kColumnTypeWords[t]) c.type = t;
        readVisibility(column, columnLower, "visbr", c.visibleBrowser);
        readVisibility(column, columnLower, "vispl", c.visiblePlaylist);
        c.load = strToBool(getXMLElementCIFast(column, columnLower, "load", ""));
        c.defaultLength = unescape(getXMLElementCIFast(column, columnLower, "defaultlength", ""));
        playlistColumns.push_back(std::move(c));
        start = end;
    }
    playlistFormat = unescape(getXMLElementCIFast(text, lower, "plformat", ""));
    browserFormat = unescape(getXMLElementCIFast(text, lower, "brformat", ""));
}

// The user's file, else the shipped default; neither: the file-name column
// only. What the user's file holds counts as written (without one, the
// columns the start ends with, once its skin is set: skinSet).
// A damaged file of the user's is kept beside itself, the performer is
// told, and the shipped default serves; the first check replaces the file.
void Vellmix::loadPlaylistColumns() {
    columnsWritten.clear();
    const std::string own = supportFolder + "/" + kColumnsFileName;
    if (!supportFolder.empty() && FileExist(own)) {
        const std::string text = readFileContents(own);
        // Any 8-bit text passes, as for skins and mappings: a hand edit in
        // Latin-1 is no damage.
        std::string damage = xmlfiles::textDamage(text) == "is empty" ? "is empty" : xmlfiles::fileDamage(text);
        std::string lower = strtolower(text);
        if (damage.empty() && lower.find("<playlistcolumns>") == std::string::npos &&
            lower.find("<col>") == std::string::npos)
            damage = "holds no song-list columns";
        if (damage.empty()) {
            readPlaylistColumnsText(text);
            columnsWritten = text;
            return;
        }
        std::string why;
        const std::string copy = keepDamagedCopy(own, &why);
        std::string message = "The song-list columns file " + own + " " + damage +
                              ". The program's default columns are used instead. ";
        if (!copy.empty())
            message += "The damaged file is kept as " + copy + ".";
        else
            message += "The damaged file could not be kept beside it (" + why + "); it is replaced at the quit.";
        tellPerformer("Song-list columns damaged", message);
        loadShippedColumns(*this);
        // Without a copy the damaged file stays until the quit: the defaults count as written.
        if (copy.empty()) columnsWritten = getPlaylistColumnsText();
        return;
    }
    loadShippedColumns(*this);
}

std::string Vellmix::getPlaylistColumnsText() const {
    std::string out = "<playlistcolumns>\n";
    for (size_t i = 1; i < playlistColumns.size(); ++i) {
        const tPlaylistColumn& c = playlistColumns[i];
        out += "<col>";
        appendElement(out, "id", escape(c.id));
        appendElement(out, "name", escape(c.name));
        appendElement(out, "type", kColumnTypeWords[c.type >= 0 && c.type <= 2 ? c.type : 0]);
        appendElement(out, "load", boolToStr(c.load));
        for (int n = 0; n < 4; ++n) appendElement(out, "visbr" + intToStr(n), boolToStr(c.visibleBrowser[n]));
        for (int n = 0; n < 4; ++n) appendElement(out, "vispl" + intToStr(n), boolToStr(c.visiblePlaylist[n]));
        appendElement(out, "defaultlength", escape(c.defaultLength));
        out += "</col>\n";
    }
    appendElement(out, "plformat", escape(playlistFormat));
    appendElement(out, "brformat", escape(browserFormat));
    out += "</playlistcolumns>\n";
    return out;
}

// ---------------------------------------------------------------------------
// Controller assignments
// ---------------------------------------------------------------------------

bool Vellmix::getHIDConfig(const std::string& name, const std::string& number, tHIDConfig** config,
                           HIDDevice** device) {
    if (config) *config = nullptr;
    if (device) *device = nullptr;
    bool found = false;
    for (tHIDConfig& c : controllerAssignments)
        if (c.deviceName == name && (c.deviceNumber == number || (c.deviceNumber == "0" && number.empty()))) {
            if (config) *config = &c;
            found = true;
            break;
        }
    for (HIDDevice* d : controllers)
        if (d && d->connectName == name && d->deviceId == number) {
            if (device) *device = d;
            found = true;
            break;
        }
    return found;
}

tHIDConfig& Vellmix::setHIDConfig(const std::string& name, const std::string& number, const std::string& mapping) {
    for (tHIDConfig& c : controllerAssignments)
        if (c.deviceName == name && c.deviceNumber == number) {
            c.mappingFile = mapping;
            return c;
        }
    tHIDConfig c;
    c.deviceName = name;
    c.deviceNumber = number;
    c.mappingFile = mapping;
    controllerAssignments.push_back(c);
    return controllerAssignments.back();
}

// The regular files of the program's "devices" folder in name order.
std::string Vellmix::getControllerConfigName(unsigned index) {
    const std::string folder = appFolder + "/devices/";
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && isRegularFile(folder + name)) names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return index < names.size() ? names[index] : std::string();
}

// ---------------------------------------------------------------------------
// Sample sets
// ---------------------------------------------------------------------------

namespace {

std::string slotFile(const std::string& folder, int slot, const char* extension) {
    return folder + "/" + intToStr(slot + 1) + extension;
}

// A file that reads as a sampler slot file: at least one line of its keys.
bool isSlotFile(const std::string& path) {
    for (const auto& [key, value] : SampleSetFile::parse(SampleSetFile::read(path)))
        if (SampleSetFile::keyFromName(key) != SampleSetFile::KEY_UNKNOWN) return true;
    return false;
}

}  // namespace

// A name (not an existing path) is a set of the support folder's
// "samplesets"; names that could leave that folder are refused.
void Vellmix::loadSampleSet(const std::string& name) {
    if (!sampler || name.empty()) return;
    std::string folder = name;
    if (!DirExist(name)) {
        if (name.find('/') != std::string::npos || name.find("..") != std::string::npos) {
            log("Warning: sample set name " + name + " refused");
            return;
        }
        folder = supportFolder + "/samplesets/" + name;
        if (!DirExist(folder)) return;
    }
    SAMPLESET = folder;
    for (int s = 0; s < 8 && s < sampler->getNbSlots(); ++s) {
        const std::string ini = slotFile(folder, s, ".ini");
        if (FileExist(ini))
            sampler->loadFromXML(s, ini);
        else
            sampler->closeSample(s);
    }
}

// Slots holding more than 10 ms are stored; for an empty slot an older
// set's files are removed, but only when its N.ini reads as a slot file, so
// a folder of other files never loses them. A slot that cannot be stored is
// told with the reason; the set counts as saved only when every slot was.
void Vellmix::saveSampleSet(const std::string& folder) {
    if (!sampler || folder.empty()) return;
    std::string why;    // the first failure's reason
    std::string slots;  // the slots not stored
    const bool folderMade = DirExist(folder) || makeDirectory(folder);
    if (!folderMade) why = std::strerror(errno);
    for (int s = 0; folderMade && s < 8 && s < sampler->getNbSlots(); ++s) {
        const std::string ini = slotFile(folder, s, ".ini");
        if (sampler->getSampleParam(s, PLAYERPARAM_LENGTH, 0) > 10.0) {
            errno = 0;
            if (!sampler->storeToXML(s, ini)) {
                // The slot's writers give no reason of their own: the
                // system's, when the failing call left one.
                if (why.empty()) why = errno != 0 ? std::strerror(errno) : "its files could not be written";
                slots += (slots.empty() ? "" : ", ") + intToStr(s + 1);
            }
        } else if (isSlotFile(ini)) {
            deleteFile(ini);
            const std::string wav = slotFile(folder, s, ".wav");
            if (FileExist(wav)) deleteFile(wav);
        }
    }
    if (why.empty()) {
        SAMPLESET = folder;
        return;
    }
    tellPerformer("Sample set not saved", "The sample set " + folder + " could not be saved" +
                                              (slots.empty() ? "" : " (slots not stored: " + slots + ")") + ": " +
                                              why + ".");
}

// ---------------------------------------------------------------------------
// Edited playlists at quit
// ---------------------------------------------------------------------------

int Vellmix::writePlaylists() {
    if (!playlistFolders) return 0;
    const int nbFolders = playlistFolders->getNbFolders();
    std::string unsaved;  // a line per list that could not be written
    for (int i = 0; i < nbFolders; ++i) {
        const std::string path = playlistFolders->getPath(i);
        if (path.size() <= 4 || strtolower(path.substr(path.size() - 4)) != ".m3u") continue;
        if (playlistFolders->getNbEntries(i) <= 0 && !FileExist(path)) continue;
        if (playlistFolders->getProgress(i) != 1.0) {
            log("Warning: " + path + " not stored because it was not completely loaded yet");
            continue;
        }
        std::string why;
        if (!playlistFolders->storeToM3u(i, path, !isLeftCI(path, playlistsFolder), &why))
            unsaved += "\n" + path + ": " + why + ".";
    }
    // Told (after the last frame the log keeps it; a cause that lasts was
    // told while the program ran, when the running program's save failed).
    if (!unsaved.empty())
        tellPerformer("Playlists not saved",
                      "These playlists could not be written at the quit; their changes of this session are lost:" +
                          unsaved);
    return nbFolders;
}
