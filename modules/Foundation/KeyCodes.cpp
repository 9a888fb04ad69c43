// Key names (see KeyCodes.h).
#include "KeyCodes.h"

namespace {

struct tKeyName {
    int code;
    const char* name;
};

// 0x37 is the Command key and 0x3A the Option key of the Mac layout; the
// desktop layer sends Ctrl as 0x37 and Alt as 0x3A.
constexpr tKeyName kKeyNames[] = {
    {0x24, "ENTER"}, {0x30, "TAB"},   {0x31, "SPACE"}, {0x33, "BACK"},  {0x35, "ESCAPE"},
    {0x37, "CTRL"},  {0x38, "SHIFT"}, {0x3A, "ALT"},   {0x60, "F5"},    {0x61, "F6"},
    {0x62, "F7"},    {0x63, "F3"},    {0x65, "F9"},    {0x67, "F11"},   {0x6D, "F10"},
    {0x6F, "F12"},   {0x73, "HOME"},  {0x74, "PGUP"},  {0x75, "DEL"},   {0x76, "F4"},
    {0x77, "END"},   {0x78, "F2"},    {0x79, "PGDN"},  {0x7A, "F1"},    {0x7B, "LEFT"},
    {0x7C, "RIGHT"}, {0x7D, "DOWN"},  {0x7E, "UP"},    {982, "INSERT"}, {983, "PAUSE"},
    {984, "NUM."},   {985, "NUM+"},   {986, "NUM/"},   {987, "NUM*"},   {989, "NUM-"},
    {990, "NUM9"},   {991, "NUM8"},   {992, "NUM7"},   {993, "NUM6"},   {994, "NUM5"},
    {995, "NUM4"},   {996, "NUM3"},   {997, "NUM2"},   {998, "NUM1"},   {999, "NUM0"},
};

}  // namespace

std::string getKeyCodeString(int keyCode) {
    for (const tKeyName& key : kKeyNames) {
        if (key.code == keyCode) return key.name;
    }
    if (keyCode >= 0x61 && keyCode <= 0x7A) return std::string(1, static_cast<char>(keyCode));
    if (keyCode >= 0x41 && keyCode <= 0x5A) return std::string(1, static_cast<char>(keyCode - 'A' + 'a'));
    if (keyCode == 0x32 || keyCode == 0x34 || keyCode == 0x36 || keyCode == 0x39) {
        return std::string(1, static_cast<char>(keyCode));
    }
    return std::string();
}
