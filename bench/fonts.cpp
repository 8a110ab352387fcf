// SPDX-License-Identifier: Apache-2.0
#include "fonts.h"

#include "process.h"

#include <sys/stat.h>

#include <dirent.h>

#include <fstream>
#include <vector>

namespace bench {
namespace {
// A folder to offer, together with the package to name when it is missing.
struct FontFolder {
    const char *path, *package;
    std::vector<const char *> faces; // the files it offers; none: all of them
};
// Each folder must exist, or WriteFontConfig throws and names its package.
const FontFolder kFontFolders[] = {
    {"/usr/share/fonts/truetype/liberation", "fonts-liberation", {}},
    {"/usr/share/fonts/truetype/dejavu",
     "fonts-dejavu-core",
     {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
      "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}},
};
// These are included in this order. Each is taken from the first rule folder that has it, and one
// found in neither folder is left out without a word.
const char *const kFontRules[] = {
    "10-hinting-slight.conf",
    "10-scale-bitmap-fonts.conf",
    "10-yes-antialias.conf",
    "11-lcdfilter-default.conf",
    "20-unhint-small-dejavu-lgc-sans-mono.conf",
    "20-unhint-small-dejavu-lgc-sans.conf",
    "20-unhint-small-dejavu-lgc-serif.conf",
    "20-unhint-small-dejavu-sans-mono.conf",
    "20-unhint-small-dejavu-sans.conf",
    "20-unhint-small-dejavu-serif.conf",
    "20-unhint-small-vera.conf",
    "30-metric-aliases.conf",
    "40-nonlatin.conf",
    "45-generic.conf",
    "45-latin.conf",
    "48-spacing.conf",
    "49-sansserif.conf",
    "57-dejavu-sans-mono.conf",
    "57-dejavu-sans.conf",
    "57-dejavu-serif.conf",
    "58-dejavu-lgc-sans-mono.conf",
    "58-dejavu-lgc-sans.conf",
    "58-dejavu-lgc-serif.conf",
    "60-generic.conf",
    "60-latin.conf",
    "65-fonts-persian.conf",
    "65-nonlatin.conf",
    "69-unifont.conf",
    "70-no-bitmaps.conf",
    "80-delicious.conf",
    "90-synthetic.conf",
};
// Where the packages keep the rules: fontconfig's own, then those of font packages.
const char *const kFontRuleFolders[] = {"/usr/share/fontconfig/conf.avail",
                                        "/etc/fonts/conf.avail"};

// True for anything stat finds, file or folder; false when stat fails for any reason.
bool Exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}
} // namespace

std::string WriteFontConfig(const std::string &dir) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                       "<fontconfig>\n";
    for (const FontFolder &folder : kFontFolders) {
        if (!Exists(folder.path))
            throw Failure(std::string("no fonts in ") + folder.path + ": install " +
                          folder.package + " (scripts/bench does)");
        text += std::string("  <dir>") + folder.path + "</dir>\n";
        // With no faces listed, every file in the folder stays on offer.
        if (folder.faces.empty())
            continue;
        // The reject glob drops the whole folder and the accept globs take back only the listed
        // files, so for DejaVu just its six faces are offered.
        text += std::string("  <selectfont>\n    <rejectfont><glob>") + folder.path +
                "/*</glob></rejectfont>\n    <acceptfont>\n";
        for (const char *face : folder.faces)
            text += std::string("      <glob>") + folder.path + "/" + face + "</glob>\n";
        text += "    </acceptfont>\n  </selectfont>\n";
    }
    const std::string cache = dir + "/fontconfig-cache";
    // mkdir fails on a folder that already exists, so each call needs a `dir` without a
    // fontconfig-cache in it.
    if (mkdir(cache.c_str(), 0700) != 0)
        throw Failure("cannot make " + cache);
    text += "  <cachedir>" + cache + "</cachedir>\n";
    for (const char *rule : kFontRules)
        for (const char *folder : kFontRuleFolders)
            if (Exists(std::string(folder) + "/" + rule)) {
                text += std::string("  <include>") + folder + "/" + rule + "</include>\n";
                // The break keeps a rule found in both folders from being included twice;
                // fontconfig's own copy wins.
                break;
            }
    text += "</fontconfig>\n";
    const std::string path = dir + "/fonts.conf";
    // The temporary stream closes at the end of this statement, so the file is written in full
    // before its path is returned.
    std::ofstream(path) << text;
    return path;
}

// False for a folder that cannot be opened.
bool HoldsFiles(const std::string &path) {
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return false;
    bool any = false;
    while (const dirent *entry = readdir(dir))
        any = any || entry->d_name[0] != '.';
    closedir(dir);
    return any;
}

} // namespace bench
