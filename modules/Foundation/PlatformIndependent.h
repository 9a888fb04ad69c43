// The program's clock, thread start, critical sections, file operations,
// AIFF byte-order fields and the program's places on this platform.
//
// Clock: `timeGetExactTime` is monotonic, in milliseconds since its first
// reading; any thread may call it (the audio callback too: it never blocks).
// Tests may replace it with their own clock.
//
// Threads and locks keep Windows-style names over POSIX threads and recursive
// mutexes. Entering, leaving and deleting a critical section are the mutex's
// own pthread_mutex_lock / unlock / destroy. A thread that cannot start is
// reported to its starter (null handle).
//
// Files: paths are UTF-8 byte strings handed unchanged to the system. Every
// operation reports failure by its result only and leaves nothing open.
//
// Places: the per-user support folder lives under $XDG_DATA_HOME (default
// ~/.local/share), the program's read-only data in "app/" beside the
// executable, and private temporary files in a 0700 folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Clock and dates
// ---------------------------------------------------------------------------

// Milliseconds since the first reading (the first reading is 0), from the
// monotonic clock, or from the test clock when one is set.
double timeGetExactTime();
// Replaces the clock with `clock` (null restores the monotonic clock). For
// tests; set it before other threads read the clock.
void setExactTimeSource(double (*clock)());

// The current time in whole seconds since 1970 as decimal text.
std::string getUnixTime();
// Local time of *when (now when null) formatted by strftime, at most 79 bytes.
std::string getDateString(const std::string& format, const time_t* when = nullptr);

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

// Makes the heap keep up to 32 MiB of freed memory at the top of each arena
// (glibc gives it back to the system from 128 KiB on, so work that frees and
// takes tens of megabytes again paid a page fault per 4 KiB each time) and
// map blocks from 4 MiB on by themselves, given back when freed (setting the
// pad fixes glibc's adaptive map threshold at its start). Process-wide; any
// thread, once or more.
void keepFreedHeapPad();

// Maps in the pages (code, constants and static data) of the program's
// executable and of the loaded objects holding any of the given addresses,
// so that code run for the first time takes no page fault for them. For
// idle moments: it may read the files from disk.
void mapInCodePages(const std::vector<const void*>& inObjects);

using THREAD_PROC = void* (*)(void*);
using THREAD_HANDLE = pthread_t*;  // heap-allocated, owned (and deleted) by the caller

// Starts proc(arg) on a new joinable thread with default attributes. Priority
// and name are accepted and not applied. Returns the handle (also stored in
// *handleOut when given), or null (and *handleOut null) when the thread could
// not be started.
THREAD_HANDLE createThread(THREAD_PROC proc, void* arg, int priority, const char* name,
                           THREAD_HANDLE* handleOut = nullptr);
// The same start; the procedure receives `arg`. Attributes, stack size,
// parameter and flags have no effect. Null when the thread could not start.
THREAD_HANDLE CreateThread(void* attributes, size_t stackSize, THREAD_PROC proc, void* parameter,
                           unsigned int flags, void* arg);
// Does nothing.
void SetThreadPriority(THREAD_HANDLE handle, int priority);

// ---------------------------------------------------------------------------
// Critical sections (recursive POSIX mutexes)
// ---------------------------------------------------------------------------

using CRITICAL_SECTION = pthread_mutex_t;

// Initialises the mutex with the recursive type; false when that fails.
bool InitializeCriticalSection(pthread_mutex_t* mutex);
// Takes the mutex without waiting; true when the calling thread now holds it
// (also when it held it already).
bool TryEnterCriticalSection(pthread_mutex_t* mutex);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

bool FileExist(const std::string& path);  // can be opened for reading as a file
// True when `path` names a regular file (also through links).
bool isRegularFile(const std::string& path);
// Opens `path` with the stdio `mode` ("rb", "r+b", "wb", "ab", "w+b" ...),
// close-on-exec, only when it is (or, for a writing mode, becomes) a regular
// file. FIFOs, devices, sockets and folders are refused without blocking:
// the kind is checked before the open, and again on a non-blocking
// descriptor before anything reads or writes. Null on failure; *size (when
// given) receives the size at the open. Every file entry point opens this way.
FILE* openRegularFile(const std::string& path, const char* mode, int64_t* size = nullptr);
bool DirExist(const std::string& path);   // exists at all (a file counts too)
// openRegularFile with `mode`; with sizeOut the size is stored and the file positioned
// at its start, except for mode "ab" exactly, which stays at the end.
// Null when it cannot be opened (or its size cannot be measured).
FILE* fileOpen(const std::string& path, const char* mode, int64_t* sizeOut = nullptr);
// The bytes from `offset` to the end; "" when the file cannot be opened, the
// offset is not below the size, or the file is larger than maxReadFileBytes.
std::string readFileContents(const std::string& path, int64_t offset = 0);
constexpr int64_t maxReadFileBytes = int64_t(1) << 30;  // whole-file reads stop at 1 GiB

// The whole of a regular file, read for a pass over it without copying it
// again. A file of several MiB goes into memory asked for in huge pages
// where the system offers them: memory touched a 4 KiB page at a time cost
// about 15 ms per MiB on some machines, half a second for a 30 MB file. An
// empty view when the file cannot be read or is larger than maxReadFileBytes;
// a file that shrinks while it is read gives the bytes read.
class FileBytes {
public:
    explicit FileBytes(const std::string& path);
    ~FileBytes();
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    std::string_view view() const { return large ? std::string_view(large, size) : std::string_view(small); }

private:
    std::string small;       // a file below the large size
    char* base = nullptr;    // an anonymous mapping of `mapped` bytes
    char* large = nullptr;   // its first huge page boundary, where `size` bytes of the file are
    size_t size = 0, mapped = 0;
};

bool makeDirectory(const std::string& path);  // one folder, 0777 less umask
bool renameFile(const std::string& oldPath, const std::string& newPath);
// With ask clear: removes the file at once. With ask set: asks the user and
// moves the file to the Trash (deleteFileAsking of DesktopServices.h); true
// only when the file is in the Trash.
bool deleteFile(const std::string& path, bool ask = false);

time_t getFileCreationTime(const std::string& path);  // status-change time, 0 on failure
time_t getFileModifiedTime(const std::string& path);  // last-write time, 0 on failure
// False when the file cannot be examined; fills each out that is given. The
// size is the low 32 bits of the file size.
bool getFileTimes(const std::string& path, time_t* modified = nullptr, time_t* created = nullptr,
                  uint32_t* size = nullptr);
// Copies a regular file's bytes to `target` through an AtomicFileWriter
// (temporary file, flush, rename). An existing target is replaced only with
// `overwrite` and only when it is a file. False on any failure: the target
// is then as it was, and *why (when given) says why ("Permission denied",
// "No space left on device", "the source is not a regular file", ...).
bool copyFile(const std::string& source, const std::string& target, bool overwrite, std::string* why = nullptr);
bool setFileCreationTime(const std::string& path, time_t when);                // not provided: false
// Keeps a damaged file beside itself before it is replaced: a copy named
// "<path>.damaged-<YYYY-MM-DD-HHMMSS>" (with "-2", "-3", ... when taken).
// The copy's path, or "" with the reason in *why when it could not be made.
std::string keepDamagedCopy(const std::string& path, std::string* why = nullptr);

// Replaces the file at `path` as a whole: the bytes go to a temporary file in
// the same folder, which is flushed to disk and renamed over the path, so the
// path holds at every moment either the old or the new contents. Every write,
// sync, close and rename is checked; on failure the temporary file is removed,
// the original stays as it was and the result is false.
//
// Streaming form for writers that produce their data piece by piece: the
// constructor creates the temporary file, write() appends, commit() syncs,
// closes and renames it over the path (then syncs the folder). An object
// destroyed without a successful commit removes its temporary file. One
// thread uses an object; writes after a failure do nothing and return false.
class AtomicFileWriter {
public:
    // The temporary file's name: `path` + `tempSuffix` when a suffix is given
    // (a stale file of that name is replaced), else a fresh unique name
    // beside the path. A new file gets mode 0666 less the process's mask;
    // with keepMode the mode of the file it replaces, when there is one.
    // When `path` is a symbolic link, the file it names is replaced and the
    // link stays.
    explicit AtomicFileWriter(const std::string& path, const std::string& tempSuffix = std::string(),
                              bool keepMode = false);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    bool isOpen() const { return fd >= 0 && !failed; }  // the temporary file is ready for writes
    const std::string& tempPath() const { return temp; }
    // Appends `size` bytes; false (and the writer failed) when any is not written.
    bool write(const void* data, size_t size);
    // Flushes, closes and renames the temporary file over the path. True once
    // the new contents are in place; false leaves the original untouched.
    bool commit();
    // Why the writer failed, in the system's words ("Permission denied",
    // "No space left on device"); "" while nothing failed.
    std::string failureReason() const;

private:
    void discard();
    void fail(int errorNumber);  // marks the writer failed with the step's errno

    std::string target;   // the path that is replaced
    std::string temp;     // the temporary file, empty when none was made
    int fd = -1;          // of the temporary file while open
    bool failed = false;  // a step failed: nothing further is written
    int error = 0;        // errno of the step that failed first (0: not a system error)
    bool committed = false;
};

// Removes what unfinished saves of `path` left behind (a crash or a kill
// half-way): the writer's unique temporary files "<path>.tmp-<16 hex
// digits>" and, with a suffix, "<path><suffix>". A link is followed to the
// file it names, beside which its saves put their temporary files. Every
// AtomicFileWriter does this for its own target before it writes, so a crash
// leaves at most one temporary file and the next save leaves none.
void removeStaleTemporaryFiles(const std::string& path, const std::string& tempSuffix = std::string());

// The whole-buffer form: writes `size` bytes from `data` through an
// AtomicFileWriter. False on any failure (the original is then unchanged),
// with the writer's failureReason in *why when given.
bool writeFileAtomic(const std::string& path, const void* data, size_t size, bool keepMode = false,
                     std::string* why = nullptr);

// ---------------------------------------------------------------------------
// Byte-order fields and the 80-bit extended numbers of AIFF headers
// ---------------------------------------------------------------------------

void FlipLong(void* bytes);   // reverses 4 bytes in place
void FlipShort(void* bytes);  // swaps 2 bytes in place
// The unsigned 32-bit value, rounded, of a big-endian 80-bit extended number
// whose exponent's high byte is 0x40 (every sample rate). Byte 0 and bytes 6
// to 9 are not read; the buffer is not changed. Values of 2^32 and above give 0.
uint32_t ConvertFloat(const unsigned char* bytes);
// Writes the extended form of `value` into 10 bytes, all but byte 0, which
// stays 0 (the caller stores 0x40 there). 0 gives ten zero bytes.
void StoreFloat(unsigned char* bytes, uint32_t value);

// ---------------------------------------------------------------------------
// Platform strings
// ---------------------------------------------------------------------------

// The UTF-8 form of a platform (UTF-16) string; "" for null.
std::string getTStringFromCFStringRef(const std::u16string* text);

// ---------------------------------------------------------------------------
// The program's places
// ---------------------------------------------------------------------------

// Product name that names the per-user support folder.
constexpr const char* kProductFolderName = "Qelm Oru";
// Name of the private temporary folder.
constexpr const char* kTempFolderName = "Vellmix";
// $XDG_DATA_HOME/Qelm Oru/ (default $HOME/.local/share/Qelm Oru/), with "/".
// The folder is not created here.
std::string getUserSupportFolder();
// The program's read-only data: "app/" beside the executable (found through
// /proc/self/exe), or the test override; ends with "/". "" when unknown.
std::string getProgramFolder();
// Replaces the program folder (tests); an empty path removes the override.
void setProgramFolderOverride(const std::string& folder);
// A private (0700) temporary folder of this user, created when missing:
// $XDG_RUNTIME_DIR/Vellmix/ when that is usable, else a folder made with
// mkdtemp under $TMPDIR or /tmp, kept for the process (it holds a lock file
// that the process keeps locked while it runs). Ends with "/"; "" when no
// private folder can be had.
std::string getTempItemsFolder();
// Removes the folders under $TMPDIR or /tmp that getTempItemsFolder made for
// processes that have ended (killed or crashed runs leave theirs): only
// "Vellmix-XXXXXX" folders of this user with mode 0700 whose lock is free,
// and old ones made without a lock; never one of a running process.
// The number removed.
int removeDeadTempItemsFolders();
