// Zip listing and extraction against archives made by `zip` and by python's
// zipfile (hostile names), checked file by file in the target folder and
// around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "TestSupport.h"
#include "ZipArchive.h"

using vxtest::TempDir;

namespace {

// Runs `zip -r archive names...` inside `folder` (zip stores the paths as given).
bool zipInFolder(const std::string& folder, const std::string& archive, const std::vector<std::string>& names) {
    // The names become python literals, so {"a.mp3", "sub"} gives 'a.mp3','sub', and python
    // accepts the last comma. A name with a quote or backslash would break the script.
    std::string list;
    for (const std::string& n : names)
        list += "'" + n + "',";
    // zip runs inside the folder, so a relative archive path would be taken from there; check=True
    // turns a zip error into a python exception and a failed run.
    return vxtest::runOk({vxtest::python(), "-c",
                          "import subprocess, sys; subprocess.run(['zip', '-q', '-r', sys.argv[2], " + list +
                              "], cwd=sys.argv[1], check=True)",
                          folder, archive});
}

// Writes entries with names exactly as given (python's zipfile keeps "../x" and "/x").
// `entries` alternate name, content; a content "#N" stands for N bytes "a".
bool pythonZip(const std::string& archive, const std::vector<std::string>& entries) {
    // Building each ZipInfo by hand keeps names that ZipFile.write would strip of a leading slash.
    // "#1000" turns into 1000 bytes, so large contents do not have to travel on the command line.
    std::vector<std::string> argv = {vxtest::python(), "-c",
                                     "import sys, zipfile\n"
                                     "a = sys.argv[2:]\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                     "    for i in range(0, len(a), 2):\n"
                                     "        d = a[i + 1]\n"
                                     "        data = b'a' * int(d[1:]) if d.startswith('#') else d.encode()\n"
                                     "        z.writestr(zipfile.ZipInfo(a[i]), data, zipfile.ZIP_DEFLATED)\n",
                                     archive};
    argv.insert(argv.end(), entries.begin(), entries.end());
    return vxtest::runOk(argv);
}

std::vector<std::string> pythonListing(const std::string& archive) {
    const vxtest::RunResult r = vxtest::run(
        {vxtest::python(), "-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
         archive});
    std::vector<std::string> names;
    size_t start = 0;
    // print ends each name with a newline, so nothing is lost after the last one; a name holding a
    // newline would count as two.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1)
        names.push_back(r.out.substr(start, nl - start));
    return names;
}

// Sorts a copy, so comparisons do not depend on the order in which a folder is listed.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST(ZipArchive, FoldersEmptyEntryDuplicatesAndCase) {
    TempDir dir;
    const std::string src = dir.file("src");
    std::filesystem::create_directories(src + "/sub");
    std::filesystem::create_directories(src + "/a");
    std::filesystem::create_directories(src + "/b");
    vxtest::writeFile(src + "/a.mp3", "AAA");
    vxtest::writeFile(src + "/sub/a.cdg", "CDG");
    vxtest::writeFile(src + "/empty.txt", "");
    vxtest::writeFile(src + "/a/x.mp3", "first");
    vxtest::writeFile(src + "/b/x.mp3", "second");
    // The archive lies outside src, and the order of the names matters: "a" before "b" puts the
    // "second" x.mp3 later in the archive.
    const std::string archive = dir.file("k.zip");
    ASSERT_TRUE(zipInFolder(src, archive, {"a.mp3", "sub", "empty.txt", "a", "b"}));

    const std::vector<std::string> listing = zipGetFileListing(archive);
    EXPECT_EQ(listing, pythonListing(archive));  // archive order, folders kept
    EXPECT_NE(std::find(listing.begin(), listing.end(), "sub/a.cdg"), listing.end());

    const std::string out = dir.file("out") + "/";
    std::filesystem::create_directories(out);
    // "sub/" flattens to nothing and is skipped; "A.MP3" matches no entry.
    EXPECT_EQ(0, zipExtract(archive, {"a.mp3", "sub/a.cdg", "empty.txt", "a/x.mp3", "b/x.mp3", "sub/", "A.MP3"}, out));
    // Seven names asked for leave four files: the two x.mp3 share one flattened name, and two
    // names give nothing.
    EXPECT_EQ(sorted(vxtest::folderEntries(out)), (std::vector<std::string>{"a.cdg", "a.mp3", "empty.txt", "x.mp3"}));
    EXPECT_EQ(vxtest::readFile(out + "a.mp3"), "AAA");
    EXPECT_EQ(vxtest::readFile(out + "a.cdg"), "CDG");
    EXPECT_TRUE(std::filesystem::exists(out + "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(out + "empty.txt"), 0u);
    EXPECT_EQ(vxtest::readFile(out + "x.mp3"), "second");  // the later entry replaces the earlier

    // A fresh folder, since the one above already holds a.mp3 and a.cdg and would hide a match
    // that ignores case.
    const std::string caseOut = dir.file("case") + "/";
    std::filesystem::create_directories(caseOut);
    zipExtract(archive, {"A.MP3", "SUB/A.CDG"}, caseOut);
    EXPECT_TRUE(vxtest::folderEntries(caseOut).empty());
}

TEST(ZipArchive, MissingAndNonArchiveFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("out"));
    EXPECT_TRUE(zipGetFileListing(dir.file("missing.zip")).empty());
    EXPECT_EQ(ZIP_CANNOT_OPEN, zipExtract(dir.file("missing.zip"), {"a"}, dir.file("out") + "/"));

    // Neighbouring bytes differ by 138 modulo 251, so "PK", with which zip records start, does not
    // occur.
    std::string noise;
    for (int i = 0; i < 4096; ++i)
        noise += char((i * 7919 + 13) % 251);
    vxtest::writeFile(dir.file("noise.zip"), noise);
    EXPECT_TRUE(zipGetFileListing(dir.file("noise.zip")).empty());
    const int status = zipExtract(dir.file("noise.zip"), {"a"}, dir.file("out") + "/");
    // The damage may show on opening or on reading the archive's global record, so either status
    // passes.
    EXPECT_TRUE(status == ZIP_CANNOT_OPEN || status == ZIP_NO_GLOBAL_INFO) << status;
    EXPECT_TRUE(vxtest::folderEntries(dir.file("out")).empty());
}

TEST(ZipArchive, HostileNamesStayInsideTheTargetFolder) {
    TempDir dir;
    const std::string deep = dir.file("a/b");
    // Three levels deep, so that a name climbing out would land where the test looks: "../x" in
    // a/b and "../../../y" in the temporary folder itself.
    const std::string out = deep + "/out/";
    std::filesystem::create_directories(out);
    const std::string absolute = dir.file("abs_x");
    const std::string etc = "/etc/vellmix-zip-test-x";
    // 300 and 255 bytes lie on either side of the 256-byte bound on names.
    const std::string longName(300, 'n');
    const std::string longestName(255, 'm');
    const std::string archive = dir.file("hostile.zip");
    ASSERT_TRUE(pythonZip(archive, {"../x", "up", "../../../y", "up3", absolute, "abs", etc, "etc", "dir/..", "dots",
                                    "dir/.", "dot", longName, "long", longestName, "longest"}));

    // Names of 256 bytes or more are not listed; the others are, as stored.
    EXPECT_EQ(zipGetFileListing(archive),
              (std::vector<std::string>{"../x", "../../../y", absolute, etc, "dir/..", "dir/.", longestName}));

    // Of these eight names five give a file under their last part. "dir/.." and "dir/." would
    // flatten to ".." and ".", and the 300-byte name gives no file even when asked for.
    zipExtract(archive, {"../x", "../../../y", absolute, etc, "dir/..", "dir/.", longName, longestName}, out);
    EXPECT_EQ(sorted(vxtest::folderEntries(out)),
              sorted({"x", "y", "abs_x", "vellmix-zip-test-x", longestName}));
    EXPECT_EQ(vxtest::readFile(out + "x"), "up");
    EXPECT_EQ(vxtest::readFile(out + "vellmix-zip-test-x"), "etc");
    // Nothing beside or above the target folder, nothing at the absolute paths.
    EXPECT_EQ(vxtest::folderEntries(deep), (std::vector<std::string>{"out"}));
    EXPECT_EQ(vxtest::folderEntries(dir.file("a")), (std::vector<std::string>{"b"}));
    EXPECT_EQ(sorted(vxtest::folderEntries(dir.path())), (std::vector<std::string>{"a", "hostile.zip"}));
    EXPECT_FALSE(std::filesystem::exists(etc));
}

TEST(ZipArchive, EntryInflatingPastTheLimitIsNotKept) {
    TempDir dir;
    const std::string archive = dir.file("bomb.zip");
    // 50,000,000 equal bytes deflate to a small archive, so the limit has to count inflated bytes.
    // Order matters too: bomb.bin stands last, so no later move to a next entry replaces its
    // status.
    ASSERT_TRUE(pythonZip(archive, {"fits.bin", "#1000", "bomb.bin", "#50000000"}));
    const std::string out = dir.file("out") + "/";
    std::filesystem::create_directories(out);
    // fits.bin has exactly 1000 bytes: a size equal to the limit is still allowed.
    setZipEntryLimit(1000);
    const int bombStatus = zipExtract(archive, {"bomb.bin"}, out);
    const int fitStatus = zipExtract(archive, {"fits.bin"}, out);
    setZipEntryLimit(0);
    EXPECT_EQ(ZIP_ENTRY_TOO_LARGE, bombStatus);  // the last entry's own status
    EXPECT_EQ(0, fitStatus);                     // replaced by the successful move to the next entry
    EXPECT_EQ(vxtest::folderEntries(out), (std::vector<std::string>{"fits.bin"}));
    EXPECT_EQ(vxtest::readFile(out + "fits.bin").size(), 1000u);
}
