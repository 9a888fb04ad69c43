// Clock, threads, critical sections, files, AIFF byte-order fields and the
// program's places on Linux (see PlatformIndependent.h).
#include "PlatformIndependent.h"

#include "DesktopServices.h"
#include "modTools.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <dirent.h>
#include <ftw.h>
#include <link.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Clock and dates
// ---------------------------------------------------------------------------

namespace {

constexpr int64_t kClockNotStarted = INT64_MIN;
// Monotonic nanoseconds of the first reading; kClockNotStarted until then
// (the first reader sets it with one compare-and-swap, so no reader waits).
std::atomic<int64_t> timerPerformanceCounterStart{kClockNotStarted};
std::atomic<double (*)()> gTestClock{nullptr};

int64_t monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

double timeGetExactTime() {
    if (double (*clock)() = gTestClock.load(std::memory_order_acquire)) return clock();
    const int64_t now = monotonicNs();
    int64_t start = timerPerformanceCounterStart.load(std::memory_order_acquire);
    if (start == kClockNotStarted) {
        // The first reader sets the start; a racing reader adopts the winner's.
        if (timerPerformanceCounterStart.compare_exchange_strong(start, now, std::memory_order_acq_rel)) start = now;
    }
    // A reader that lost the first-reading race may have read the time just before the winner.
    return now > start ? static_cast<double>(now - start) / 1.0e6 : 0.0;
}

void setExactTimeSource(double (*clock)()) { gTestClock.store(clock, std::memory_order_release); }

std::string getUnixTime() { return std::to_string(static_cast<long long>(std::time(nullptr))); }

std::string getDateString(const std::string& format, const time_t* when) {
    const time_t value = when ? *when : std::time(nullptr);
    struct tm local;
    if (localtime_r(&value, &local) == nullptr) return std::string();
    char buffer[80];
    const size_t length = std::strftime(buffer, sizeof buffer, format.c_str(), &local);
    return std::string(buffer, length);
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

THREAD_HANDLE createThread(THREAD_PROC proc, void* arg, int /*priority*/, const char* /*name*/,
                           THREAD_HANDLE* handleOut) {
    if (handleOut) *handleOut = nullptr;
    if (proc == nullptr) return nullptr;
    THREAD_HANDLE handle = new (std::nothrow) pthread_t;
    if (handle == nullptr) return nullptr;
    if (pthread_create(handle, nullptr, proc, arg) != 0) {
        delete handle;
        return nullptr;
    }
    if (handleOut) *handleOut = handle;
    return handle;
}

THREAD_HANDLE CreateThread(void* /*attributes*/, size_t /*stackSize*/, THREAD_PROC proc, void* /*parameter*/,
                           unsigned int /*flags*/, void* arg) {
    return createThread(proc, arg, 0, nullptr, nullptr);
}

void SetThreadPriority(THREAD_HANDLE /*handle*/, int /*priority*/) {}

// ---------------------------------------------------------------------------
// Critical sections
// ---------------------------------------------------------------------------

bool InitializeCriticalSection(pthread_mutex_t* mutex) {
    if (mutex == nullptr) return false;
    pthread_mutexattr_t attributes;
    if (pthread_mutexattr_init(&attributes) != 0) return false;
    bool ok = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    return ok;
}

bool TryEnterCriticalSection(pthread_mutex_t* mutex) { return mutex && pthread_mutex_trylock(mutex) == 0; }

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool FileExist(const std::string& path) {
    // O_NONBLOCK so that a FIFO cannot stall the check; a folder is no file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// open(2) flags of a stdio mode; -1 for a mode that is none.
int openFlagsOf(const char* mode) {
    struct ModeFlags {
        char first;  // 'r', 'w' or 'a'
        int plain;   // without '+'
        int update;  // with '+'
    };
    static constexpr ModeFlags kModes[] = {
        {'r', O_RDONLY, O_RDWR},
        {'w', O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT | O_TRUNC},
        {'a', O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT | O_APPEND},
    };
    if (mode == nullptr) return -1;
    for (const ModeFlags& m : kModes) {
        if (mode[0] != m.first) continue;
        int flags = std::strchr(mode, '+') ? m.update : m.plain;
        if (std::strchr(mode, 'x')) flags |= O_EXCL;
        return flags;
    }
    return -1;
}

}  // namespace

FILE* openRegularFile(const std::string& path, const char* mode, int64_t* size) {
    const int flags = openFlagsOf(mode);
    if (flags < 0) return nullptr;
    // A path that is there must be a regular file before it is opened at all
    // (opening a device can have effects of its own).
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return nullptr;
    // O_NONBLOCK: a FIFO put in its place meanwhile cannot stall the open.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    const int fdFlags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fdFlags < 0 ||
        ::fcntl(fd, F_SETFL, fdFlags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    if (size) *size = static_cast<int64_t>(st.st_size);
    return file;
}

bool DirExist(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

FILE* fileOpen(const std::string& path, const char* mode, int64_t* sizeOut) {
    int64_t size = 0;
    FILE* file = openRegularFile(path, mode, &size);
    if (file == nullptr) return nullptr;
    if (sizeOut) {
        // The size the open itself saw (a seek to the end would ask the file
        // system again); an appending open stands at the end, as it did.
        if (std::strcmp(mode, "ab") == 0 && fseeko(file, 0, SEEK_END) != 0) {
            std::fclose(file);
            return nullptr;
        }
        *sizeOut = size;
    }
    return file;
}

std::string readFileContents(const std::string& path, int64_t offset) {
    if (offset < 0) return std::string();
    int64_t size = 0;
    FILE* file = openRegularFile(path, "rb", &size);
    if (file == nullptr) return std::string();
    // Read in one piece into the string: no stdio buffer (and no seek
    // where the read starts at the beginning).
    std::setvbuf(file, nullptr, _IONBF, 0);
    if (size <= offset || size - offset > maxReadFileBytes ||
        (offset > 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0)) {
        std::fclose(file);
        return std::string();
    }
    // Pre-filled with zero bytes: when the file shrinks meanwhile, the tail stays zero.
    std::string bytes(static_cast<size_t>(size - offset), '\0');
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    (void)got;
    std::fclose(file);
    return bytes;
}

namespace {
constexpr size_t kLargeFileBytes = size_t(4) << 20;  // from here on a file is read into huge pages
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

FileBytes::FileBytes(const std::string& path) {
    int64_t fileSize = 0;
    FILE* file = openRegularFile(path, "rb", &fileSize);
    if (file == nullptr) return;
    if (fileSize < int64_t(kLargeFileBytes) || fileSize > maxReadFileBytes) {
        std::fclose(file);
        if (fileSize <= maxReadFileBytes) small = readFileContents(path);
        return;
    }
    // Whole huge pages from a huge page's boundary on (one page more is
    // mapped for the alignment).
    const size_t pages = (size_t(fileSize) + kHugePage - 1) / kHugePage;
    mapped = (pages + 1) * kHugePage;
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::fclose(file);
        mapped = 0;
        return;
    }
    base = static_cast<char*>(memory);
    large = base + (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
    ::madvise(large, pages * kHugePage, MADV_HUGEPAGE);  // a hint: without huge pages the bytes are read all the same
    const int fd = fileno(file);
    while (size < size_t(fileSize)) {
        const ssize_t n = ::read(fd, large + size, size_t(fileSize) - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += size_t(n);
    }
    std::fclose(file);
}

FileBytes::~FileBytes() {
    if (base) ::munmap(base, mapped);
}

bool makeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool renameFile(const std::string& oldPath, const std::string& newPath) {
    return std::rename(oldPath.c_str(), newPath.c_str()) == 0;
}

bool deleteFile(const std::string& path, bool ask) {
    if (ask) return deleteFileAsking(path);  // a question, then the Trash
    return ::unlink(path.c_str()) == 0;
}

time_t getFileCreationTime(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ctime : 0;
}

time_t getFileModifiedTime(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtime : 0;
}

bool getFileTimes(const std::string& path, time_t* modified, time_t* created, uint32_t* size) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (modified) *modified = st.st_mtime;
    if (created) *created = st.st_ctime;
    if (size) *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
    return true;
}

// Reads the source in blocks into an AtomicFileWriter on the target, so the
// target holds either its old contents or the whole copy, never a part.
bool copyFile(const std::string& source, const std::string& target, bool overwrite, std::string* why) {
    auto refuse = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (source.empty() || target.empty()) return refuse("no file named");
    struct stat from;
    if (::stat(source.c_str(), &from) != 0) return refuse(std::strerror(errno));
    if (!S_ISREG(from.st_mode)) return refuse("the source is not a regular file");
    struct stat to;
    if (::lstat(target.c_str(), &to) == 0) {
        if (!overwrite) return refuse("the target exists");
        struct stat named;
        if (::stat(target.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
            return refuse("the target is a folder or another special file");  // a folder stays
    }
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return refuse(std::strerror(errno));
    std::string readError;
    AtomicFileWriter out(target);
    bool ok = out.isOpen();
    char block[1 << 16];
    while (ok) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readError = std::string("reading the source: ") + std::strerror(errno);
            ok = false;
        }
        if (n <= 0) break;
        ok = out.write(block, size_t(n));
    }
    ::close(in);
    if (ok && out.commit()) return true;
    return refuse(readError.empty() ? out.failureReason() : readError);
}
bool setFileCreationTime(const std::string&, time_t) { return false; }

std::string keepDamagedCopy(const std::string& path, std::string* why) {
    const std::string stem = path + ".damaged-" + getDateString("%Y-%m-%d-%H%M%S");
    std::string copy = stem;
    struct stat st;
    for (int n = 2; ::lstat(copy.c_str(), &st) == 0 && n < 100; ++n) copy = stem + "-" + intToStr(n);
    return copyFile(path, copy, false, why) ? copy : std::string();
}

// ---------------------------------------------------------------------------
// Atomic file replacement
// ---------------------------------------------------------------------------

namespace {

constexpr int kUniqueNameTries = 64;  // fresh temporary names tried before giving up
std::atomic<uint64_t> gTempNameCounter{0};

constexpr const char* kUniqueTempMark = ".tmp-";  // between the path and the hex digits
constexpr size_t kUniqueTempDigits = 16;

// "<path>.tmp-<hex>", unlikely to exist: process id, a counter and the clock.
std::string uniqueTempName(const std::string& path) {
    const uint64_t mix = (uint64_t(::getpid()) << 40) ^ (gTempNameCounter.fetch_add(1) << 20) ^
                         uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(mix));
    return path + kUniqueTempMark + hex;
}

// The file a link names (the path itself when it is no link).
std::string linkTarget(const std::string& path) {
    struct stat linkStat;
    if (::lstat(path.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            std::string target = resolved;
            std::free(resolved);
            return target;
        }
    }
    return path;
}

// Opens a new file for writing only; never follows a link planted at the name.
int createNew(const std::string& name) {
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool writeFully(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void syncFolderOf(const std::string& path) {
    std::string folder = getFilePath(path);
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename is done either way; this only hastens its way to disk
    ::close(fd);
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(const std::string& path, const std::string& tempSuffix, bool keepMode)
    : target(path) {
    if (path.empty() || path.back() == '/') {
        fail(EISDIR);
        return;
    }
    // A symbolic link stays a link: the file it names is replaced, from a
    // temporary file beside that file.
    target = linkTarget(path);
    removeStaleTemporaryFiles(target, tempSuffix);
    if (!tempSuffix.empty()) {
        temp = target + tempSuffix;
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
            temp.clear();
            fail(errno);
            return;
        }
        fd = createNew(temp);
    } else {
        for (int i = 0; i < kUniqueNameTries && fd < 0; ++i) {
            temp = uniqueTempName(target);
            fd = createNew(temp);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        temp.clear();
        fail(errno);
        return;
    }
    struct stat st;
    if (keepMode && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
        fail(errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (!committed) discard();
}

void AtomicFileWriter::fail(int errorNumber) {
    if (!failed) error = errorNumber;
    failed = true;
}

std::string AtomicFileWriter::failureReason() const {
    if (!failed) return std::string();
    return error != 0 ? std::string(std::strerror(error)) : std::string("the file could not be written");
}

bool AtomicFileWriter::write(const void* data, size_t size) {
    if (!isOpen() || (size > 0 && data == nullptr)) {
        fail(0);
        return false;
    }
    errno = 0;
    if (!writeFully(fd, static_cast<const unsigned char*>(data), size)) fail(errno != 0 ? errno : EIO);
    return !failed;
}

bool AtomicFileWriter::commit() {
    if (committed) return true;
    if (!isOpen()) {
        discard();
        return false;
    }
    // A full disk may show only at the flush or the close (delayed allocation).
    if (::fsync(fd) != 0) fail(errno);
    if (::close(fd) != 0) fail(errno);
    fd = -1;
    if (!failed && std::rename(temp.c_str(), target.c_str()) != 0) fail(errno);
    if (failed) {
        discard();
        return false;
    }
    committed = true;
    syncFolderOf(target);
    return true;
}

void AtomicFileWriter::discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!temp.empty()) ::unlink(temp.c_str());
    temp.clear();
}

void removeStaleTemporaryFiles(const std::string& path, const std::string& tempSuffix) {
    const std::string target = linkTarget(path);
    if (target.empty() || target.back() == '/') return;
    if (!tempSuffix.empty()) {
        struct stat st;
        const std::string stale = target + tempSuffix;
        if (::lstat(stale.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(stale.c_str());
    }
    const std::string prefix = getFileName(target) + kUniqueTempMark;
    std::string folder = getFilePath(target);
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kUniqueTempDigits || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
        ::unlink((folder + name).c_str());  // a folder of that name is left alone (unlink refuses it)
    }
    ::closedir(dir);
}

bool writeFileAtomic(const std::string& path, const void* data, size_t size, bool keepMode, std::string* why) {
    AtomicFileWriter writer(path, std::string(), keepMode);
    if (writer.write(data, size) && writer.commit()) return true;
    if (why) *why = writer.failureReason();
    return false;
}

// ---------------------------------------------------------------------------
// Byte-order fields
// ---------------------------------------------------------------------------

void FlipLong(void* bytes) {
    unsigned char* b = static_cast<unsigned char*>(bytes);
    std::swap(b[0], b[3]);
    std::swap(b[1], b[2]);
}

void FlipShort(void* bytes) {
    unsigned char* b = static_cast<unsigned char*>(bytes);
    std::swap(b[0], b[1]);
}

uint32_t ConvertFloat(const unsigned char* bytes) {
    // Top 32 bits of the mantissa, big-endian in bytes 2 to 5.
    const uint32_t mantissa = (uint32_t(bytes[2]) << 24) | (uint32_t(bytes[3]) << 16) | (uint32_t(bytes[4]) << 8) |
                              uint32_t(bytes[5]);
    const int shift = 30 - int(bytes[1]);
    if (shift < 0) return 0;  // 2^32 or more: no 32-bit value
    if (shift == 0) return mantissa;
    // The last bit shifted out rounds (halves go up).
    return (mantissa >> shift) + ((mantissa >> (shift - 1)) & 1u);
}

void StoreFloat(unsigned char* bytes, uint32_t value) {
    std::memset(bytes, 0, 10);
    if (value == 0) return;
    int top = 31;
    while (!(value & (1u << top))) --top;  // position of the highest set bit
    bytes[1] = static_cast<unsigned char>(top >= 1 ? top - 1 : 0);
    const uint32_t mantissa = value << (31 - top);
    bytes[2] = static_cast<unsigned char>(mantissa >> 24);
    bytes[3] = static_cast<unsigned char>(mantissa >> 16);
    bytes[4] = static_cast<unsigned char>(mantissa >> 8);
    bytes[5] = static_cast<unsigned char>(mantissa);
}

// ---------------------------------------------------------------------------
// Platform strings
// ---------------------------------------------------------------------------

std::string getTStringFromCFStringRef(const std::u16string* text) {
    if (text == nullptr) return std::string();
    return strFromUtf16(text->data(), text->size());
}

// ---------------------------------------------------------------------------
// The program's places
// ---------------------------------------------------------------------------

namespace {

std::string withSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return std::string();
}

// A folder that exists, belongs to this user and nobody else may enter.
bool isPrivateFolder(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
           (st.st_mode & 077) == 0;
}

std::mutex gPlacesMutex;               // guards the three below
std::string gProgramFolderOverride;    // set by tests
std::string gTempItemsFolder;          // made once per process
int gTempOwnerLock = -1;               // the lock this process holds in its folder under /tmp

// A folder under $TMPDIR or /tmp holds the file kTempOwnerName, locked
// (flock) by the process that made the folder for as long as it runs: the
// kernel lets go of the lock when the process ends, also when it is killed.
// The file is made and locked as kTempNewOwnerName and only then renamed, so
// a kTempOwnerName whose lock is free belongs to an ended process however
// young it is (a run killed a second after its start leaves one).
constexpr const char* kTempOwnerName = ".owner";
constexpr const char* kTempNewOwnerName = ".owner-new";
constexpr size_t kTempSuffixLength = 6;   // mkdtemp's "XXXXXX"
// A folder without a lock (made before the lock existed, or its process
// killed before its lock was in place) is taken as left behind once the
// folder is this old.
constexpr time_t kNoLockAgeSeconds = 60;

std::string tempItemsBase() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') return tmp;
    return "/tmp";
}

// "Vellmix-" and mkdtemp's six letters and digits.
bool isTempItemsName(const std::string& name) {
    const std::string stem = std::string(kTempFolderName) + "-";
    if (name.size() != stem.size() + kTempSuffixLength || name.compare(0, stem.size(), stem) != 0) return false;
    for (size_t i = stem.size(); i < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes a folder's tree, never following a link nor leaving its device.
bool removeTree(const std::string& folder) {
    auto remove = [](const char* path, const struct stat*, int type, FTW*) {
        return type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    };
    return ::nftw(folder.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

}  // namespace

std::string getUserSupportFolder() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') base = data;
    else if (std::string home = homeFolder(); !home.empty()) base = withSlash(home) + ".local/share";
    else return std::string();
    return withSlash(base) + kProductFolderName + "/";
}

std::string getProgramFolder() {
    {
        std::lock_guard<std::mutex> lock(gPlacesMutex);
        if (!gProgramFolderOverride.empty()) return gProgramFolderOverride;
    }
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    return getFilePath(std::string(buffer, static_cast<size_t>(length))) + "app/";
}

void setProgramFolderOverride(const std::string& folder) {
    std::lock_guard<std::mutex> lock(gPlacesMutex);
    gProgramFolderOverride = folder.empty() ? std::string() : withSlash(folder);
}

std::string getTempItemsFolder() {
    std::lock_guard<std::mutex> lock(gPlacesMutex);
    if (!gTempItemsFolder.empty() && isPrivateFolder(gTempItemsFolder)) return gTempItemsFolder;
    gTempItemsFolder.clear();

    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/' && isPrivateFolder(runtime)) {
        const std::string folder = withSlash(runtime) + kTempFolderName;
        if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) {
            if (isPrivateFolder(folder)) return gTempItemsFolder = folder + "/";
        }
    }
    // A folder of this process alone, whose lock tells the next starts
    // whether it is still in use (removeDeadTempItemsFolders).
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string pattern = withSlash(tempItemsBase()) + kTempFolderName + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return std::string();  // mkdtemp makes it 0700
        const std::string newLockPath = pattern + "/" + kTempNewOwnerName;
        const std::string lockPath = pattern + "/" + kTempOwnerName;
        const int lock = ::open(newLockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0 && ::rename(newLockPath.c_str(), lockPath.c_str()) == 0) {
            if (gTempOwnerLock >= 0) ::close(gTempOwnerLock);  // a folder of ours that vanished
            gTempOwnerLock = lock;
            return gTempItemsFolder = pattern + "/";
        }
        if (lock >= 0) ::close(lock);
        ::unlink(newLockPath.c_str());
        ::unlink(lockPath.c_str());
        ::rmdir(pattern.c_str());
    }
    return std::string();
}

int removeDeadTempItemsFolders() {
    const std::string base = withSlash(tempItemsBase());
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return 0;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir))
        if (isTempItemsName(entry->d_name)) candidates.push_back(base + entry->d_name);
    ::closedir(dir);
    const time_t now = ::time(nullptr);
    int removed = 0;
    for (const std::string& folder : candidates) {
        // Ours only: a folder (not a link) of this user that nobody else may enter.
        struct stat st;
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
            (st.st_mode & 07777) != 0700)
            continue;
        const std::string lockPath = folder + "/" + kTempOwnerName;
        const int lock = ::open(lockPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (lock < 0) {
            // No lock: only an old folder goes, empty or holding the lock
            // file its process made and never got to rename.
            if (errno == ENOENT && now - st.st_mtime > kNoLockAgeSeconds) {
                const std::string newLockPath = folder + "/" + kTempNewOwnerName;
                struct stat newSt;
                if (::lstat(newLockPath.c_str(), &newSt) == 0 && S_ISREG(newSt.st_mode) && newSt.st_uid == ::getuid())
                    ::unlink(newLockPath.c_str());
                removed += ::rmdir(folder.c_str()) == 0;
            }
            continue;
        }
        struct stat lockSt;
        // Free: its process ended, however recently (the lock is taken
        // before the file has its name; this process's own lock is held on
        // another open file and refuses too).
        const bool dead = ::fstat(lock, &lockSt) == 0 && S_ISREG(lockSt.st_mode) && lockSt.st_uid == ::getuid() &&
                          ::flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (dead) removed += removeTree(folder);
        ::close(lock);
    }
    return removed;
}

void keepFreedHeapPad() {
    static const bool kept = [] {
        mallopt(M_TOP_PAD, 32 << 20);
        mallopt(M_MMAP_THRESHOLD, 4 << 20);
        return true;
    }();
    (void)kept;
}

namespace {

// Kernels before 5.14 lack MADV_POPULATE_READ: a read per page then (not
// checked by the address sanitizer: the pages hold other objects' padding).
__attribute__((no_sanitize("address"))) void readEachPage(uintptr_t start, uintptr_t end, uintptr_t page) {
    for (uintptr_t at = start; at < end; at += page)
        (void)*reinterpret_cast<const volatile char*>(at);
}

} // namespace

void mapInCodePages(const std::vector<const void*>& inObjects) {
    auto each = [](dl_phdr_info* info, size_t, void* data) -> int {
        const auto& addresses = *static_cast<const std::vector<const void*>*>(data);
        auto holds = [info](uintptr_t address) {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
                if (segment.p_type == PT_LOAD && address >= start && address - start < segment.p_memsz)
                    return true;
            }
            return false;
        };
        // The executable comes first, without a name.
        bool wanted = !info->dlpi_name || !*info->dlpi_name;
        for (const void* address : addresses)
            wanted = wanted || (address && holds(reinterpret_cast<uintptr_t>(address)));
        if (!wanted)
            return 0;
        const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
        for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_R))
                continue;
            const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
            const uintptr_t end = info->dlpi_addr + segment.p_vaddr + segment.p_memsz;
            if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_READ) != 0)
                readEachPage(start, end, page);
        }
        return 0;
    };
    dl_iterate_phdr(each, const_cast<std::vector<const void*>*>(&inObjects));
}

