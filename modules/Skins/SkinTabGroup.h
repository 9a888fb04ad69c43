// SkinTabGroup: tabs that replace each other in one area of a window. Each
// player slot shows one current tab of every group; the window's own group
// (entry 0) holds the window's top-level objects on its single tab.
//
// Built with the window on a window-loading thread; tab changes and on-load
// handling run on the main thread.
#pragma once

#include <string>
#include <vector>

class SkinTab;
class SkinWindow;

class SkinTabGroup {
public:
    SkinTabGroup();
    // Builds every "tab" of a "tabs" element's text, then makes the default
    // tab current (without on-load handling).
    SkinTabGroup(const std::string& text, SkinWindow* window);
    virtual ~SkinTabGroup();
    SkinTabGroup(const SkinTabGroup&) = delete;
    SkinTabGroup& operator=(const SkinTabGroup&) = delete;

    void addTab(SkinTab* tab);
    int getCurTab(int player) const;
    SkinTab* getCurrentTab(int player) const;
    // Makes a tab current and runs its on-load handling; an index out of
    // range changes nothing.
    void setCurTab(int player, int index);
    void setTabOrder(int position, int value);
    int getTabOrder(int position) const;
    // The default tab becomes current for all four players (the last of
    // several); with `runOnLoad` its on-load handling runs for each player.
    void setDefaultTab(bool runOnLoad);
    void resizeTabGroup(double factor);
    // Tab order, moveables and current tabs (SkinLayout.cpp).
    std::string getTabOrderXML();
    void initTabOrderFromXML(const std::string& text);

    std::vector<SkinTab*> tabs;  // owned, in document order
    std::vector<int> tabOrder;   // one entry per tab
    int curTab[4] = {0, 0, 0, 0};
};
