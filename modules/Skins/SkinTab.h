// SkinTab: one page of a tab group, holding objects in drawing order (first
// drawn first, so the last is on top).
#pragma once

#include <string>
#include <vector>

class SkinObject;
class SkinRect;
class SkinTabGroup;
class SkinWindow;

class SkinTab {
public:
    // An empty tab that is not a default tab (the window's own tab).
    SkinTab(SkinTabGroup* group, SkinWindow* window);
    // Reads a "tab" element: "default", "name" and every "object".
    SkinTab(const std::string& text, SkinTabGroup* group, SkinWindow* window);
    virtual ~SkinTab();
    SkinTab(const SkinTab&) = delete;
    SkinTab& operator=(const SkinTab&) = delete;

    // Builds an object from its element text on this tab; "movetobottom"
    // puts it first in drawing order. Returns the object.
    SkinObject* addObjectFromXML(const std::string& text);
    SkinObject* getObj(int index) const { return objects[size_t(index)]; }
    int getNbObjs() const { return int(objects.size()); }
    // The first object of that exact name, or null.
    SkinObject* getObject(const std::string& objectName) const;
    bool isDefaultTab() const { return isDefault; }
    // The moveable objects' positions (SkinLayout.cpp); "" without any.
    std::string getMoveablesXML();
    void initMoveablesFromXML(const std::string& text);
    // Scales every object's rectangle and picture rectangles.
    void resizeTab(double factor);
    // A tab became current for a player: its list boxes are marked for
    // redraw, its onload objects are clicked, and the objects of this and the
    // previous tab (or the whole window copy when there is none) are marked.
    void handleOnLoad(int player, SkinTab* previous);

    std::vector<SkinObject*> objects; // owned, in drawing order
    bool isDefault = false;
    std::string name;
    SkinWindow* window = nullptr;     // not owned
    SkinTabGroup* group = nullptr;    // not owned
};

// Multiplies a rectangle's edges, sizes and bases by a factor; percentages
// and direction stay.
void resizeSkinRect(SkinRect* rect, double factor);
