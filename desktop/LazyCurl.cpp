// libcurl opened when the program first uses it, not at the program's start.
//
// libcurl brings about two dozen libraries of its own (TLS, Kerberos, LDAP,
// SSH, IDN ...) whose loading and relocation the dynamic loader did before
// main on every start, though nothing fetches a page until the performer
// asks for something from the network. The program links these stand-ins
// for the libcurl functions it calls instead of the library (the linker's
// --as-needed then leaves libcurl out of the program's needed list): the
// first call opens libcurl.so.4 with dlopen, and each stand-in calls the
// library's own function. Without the library every call fails as libcurl
// reports an unusable start (no handle, CURLE_FAILED_INIT), and the callers
// already treat that as no network.
//
// The stand-ins are hidden: the program exports none of them, so libcurl's
// calls between its own functions stay inside libcurl.
//
// Threads: any; the library is opened once (a function-local static).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <type_traits>

namespace {

// curl_easy_setopt and curl_easy_getinfo take one argument after the option:
// a long, a pointer (data or function) or a curl_off_t. All are passed in one
// general-purpose register on the platforms the program builds for, so the
// argument is read and passed on as one pointer-sized word.
static_assert(sizeof(long) == sizeof(void*) && sizeof(curl_off_t) == sizeof(void*),
              "curl's option arguments must share one word size");

struct CurlLibrary {
    void* handle = nullptr;
    CURLcode (*globalInit)(long) = nullptr;
    void (*globalCleanup)() = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    void (*easyReset)(CURL*) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;

    CurlLibrary() {
        handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        bool all = true;
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
            if (!function) all = false;
        };
        find(globalInit, "curl_global_init");
        find(globalCleanup, "curl_global_cleanup");
        find(easyInit, "curl_easy_init");
        find(easyCleanup, "curl_easy_cleanup");
        find(easyReset, "curl_easy_reset");
        find(easyPerform, "curl_easy_perform");
        find(easySetopt, "curl_easy_setopt");
        find(easyGetinfo, "curl_easy_getinfo");
        find(slistAppend, "curl_slist_append");
        find(slistFreeAll, "curl_slist_free_all");
        if (!all) *this = CurlLibrary(nullptr); // a library without them all is not used
    }
    explicit CurlLibrary(std::nullptr_t) {}
    CurlLibrary& operator=(const CurlLibrary&) = default;
};

const CurlLibrary& curl() {
    static const CurlLibrary library;
    return library;
}

} // namespace

#define VX_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

VX_HIDDEN CURLcode curl_global_init(long flags) {
    return curl().globalInit ? curl().globalInit(flags) : CURLE_FAILED_INIT;
}

VX_HIDDEN void curl_global_cleanup(void) {
    if (curl().globalCleanup) curl().globalCleanup();
}

VX_HIDDEN CURL* curl_easy_init(void) { return curl().easyInit ? curl().easyInit() : nullptr; }

// A handle exists only when the library was opened: the functions below are
// called with one only then (a null handle is passed on as libcurl takes it).
VX_HIDDEN void curl_easy_cleanup(CURL* handle) {
    if (curl().easyCleanup) curl().easyCleanup(handle);
}

VX_HIDDEN void curl_easy_reset(CURL* handle) {
    if (curl().easyReset) curl().easyReset(handle);
}

VX_HIDDEN CURLcode curl_easy_perform(CURL* handle) {
    return curl().easyPerform ? curl().easyPerform(handle) : CURLE_FAILED_INIT;
}

VX_HIDDEN CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    va_list arguments;
    va_start(arguments, option);
    void* value = va_arg(arguments, void*);
    va_end(arguments);
    return curl().easySetopt ? curl().easySetopt(handle, option, value) : CURLE_FAILED_INIT;
}

VX_HIDDEN CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    va_list arguments;
    va_start(arguments, info);
    void* target = va_arg(arguments, void*);
    va_end(arguments);
    return curl().easyGetinfo ? curl().easyGetinfo(handle, info, target) : CURLE_FAILED_INIT;
}

VX_HIDDEN curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    return curl().slistAppend ? curl().slistAppend(list, text) : nullptr;
}

VX_HIDDEN void curl_slist_free_all(curl_slist* list) {
    if (curl().slistFreeAll) curl().slistFreeAll(list);
}

} // extern "C"
