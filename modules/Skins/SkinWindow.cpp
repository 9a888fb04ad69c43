// The window record, its own group and dirty marking (see SkinWindow.h).
#include "SkinWindow.h"

#include "Skin.h"
#include "SkinInterface.h"
#include "SkinObject.h"
#include "SkinTab.h"
#include "SkinTabGroup.h"

SkinWindow::SkinWindow(Skin* owner) : skin(owner) {
    SkinTabGroup* own = new SkinTabGroup();
    own->addTab(new SkinTab(own, this));
    tabGroups.push_back(own);
}

SkinWindow::~SkinWindow() {
    for (SkinTabGroup* group : tabGroups) delete group;
    for (SkinObject* preset : presets) delete preset;
}

SkinTab* SkinWindow::ownTab() const {
    if (tabGroups.empty() || tabGroups[0]->tabs.empty()) return nullptr;
    return tabGroups[0]->tabs[0];
}

void SkinWindow::setDirty(int player, bool objects) {
    if (player < 0 || player > 3) return;
    states[player].dirty = true;
    if (!objects) return;
    SkinInterface* skinInterface = skin ? skin->skinInterface : nullptr;
    for (SkinTabGroup* group : tabGroups) {
        SkinTab* tab = group->getCurrentTab(player);
        if (!tab) continue;
        for (SkinObject* object : tab->objects)
            if (!skinInterface || skinInterface->canGetDirty(object)) object->setDirty(player);
    }
}

SkinObject* SkinWindow::getObject(const std::string& objectName) const {
    for (SkinTabGroup* group : tabGroups)
        for (SkinTab* tab : group->tabs)
            for (SkinObject* object : tab->objects)
                if (object->name == objectName) return object;
    return nullptr;
}
