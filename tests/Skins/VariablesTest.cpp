// Skin variables: exact names when set, any case when read, the persistent
// ones in the settings text (escaped, read back by xmllint and by us), and
// the variable base value.
#include <gtest/gtest.h>

#include <string>

#include "Skin.h"
#include "SkinInterface.h"
#include "TestSupport.h"

namespace {

TEST(SkinVariables, NamesCaseAndPersistence) {
    SkinInterface ui;
    Skin skin(&ui);
    skin.setVariable("Deck", "1");
    skin.setVariable("deck", "2");
    ASSERT_EQ(skin.variables.size(), 2u); // set by exact name: two variables
    EXPECT_EQ(skin.getVariable("DECK"), "1"); // read ignoring case: the first
    EXPECT_EQ(skin.getVariable("missing"), "");
    EXPECT_EQ(skin.variables.size(), 2u); // reading creates nothing

    skin.setVariablePersistent("Deck", true, "ignored"); // keeps its value
    skin.setVariablePersistent("Mode", true, "");
    skin.setVariablePersistent("Title", true, "A</VALUE><NAME>x & <y>");
    EXPECT_EQ(skin.getVariable("deck"), "1");
    const std::string xml = skin.getVariablesXML();
    EXPECT_EQ(xml, "<VARIABLE><NAME>Deck</NAME><VALUE>1</VALUE></VARIABLE>"
                   "<VARIABLE><NAME>Mode</NAME><VALUE></VALUE></VARIABLE>"
                   "<VARIABLE><NAME>Title</NAME><VALUE>A&lt;/VALUE&gt;&lt;NAME&gt;x &amp; &lt;y&gt;</VALUE></VARIABLE>");

    // Another program reads the same value from the settings text.
    if (vxtest::requireTool("xmllint")) {
        vxtest::TempDir dir;
        vxtest::writeFile(dir.file("config.xml"), "<VARIABLES>" + xml + "</VARIABLES>");
        const auto r = vxtest::run({"xmllint", "--xpath", "string(//VARIABLE[NAME='Title']/VALUE)", dir.file("config.xml")});
        EXPECT_EQ(r.out.substr(0, r.out.find_last_not_of("\n") + 1), "A</VALUE><NAME>x & <y>");
    }

    // Restored values come back exactly, not persistent.
    Skin restored(&ui);
    restored.initVariablesFromXML("<VARIABLES>" + xml + "</VARIABLES>");
    ASSERT_EQ(restored.variables.size(), 3u);
    EXPECT_EQ(restored.getVariable("title"), "A</VALUE><NAME>x & <y>");
    EXPECT_EQ(restored.getVariable("mode"), "");
    for (const tVariable& v : restored.variables) EXPECT_FALSE(v.persistent);
    EXPECT_EQ(restored.getVariablesXML(), "");
}

TEST(SkinVariables, VariableBaseValue) {
    SkinInterface ui;
    Skin skin(&ui);
    const std::string name = "level";
    ui.setValueDbl(SKINVALUE_VARIABLE, &name, 0, 0.5);
    EXPECT_EQ(ui.getValueStr(SKINVALUE_VARIABLE, &name, 0), "0.5");
    EXPECT_DOUBLE_EQ(ui.getValueDbl(SKINVALUE_VARIABLE, &name, 2), 0.5);
    EXPECT_TRUE(ui.getValueBool(SKINVALUE_VARIABLE, &name, 1, nullptr));
    ui.setValueDbl(SKINVALUE_VARIABLE, &name, 0, 1234567);
    EXPECT_EQ(skin.getVariable("LEVEL"), "1.23457e+06"); // six significant digits
    const std::string other = "none";
    EXPECT_EQ(ui.getValueStr(SKINVALUE_VARIABLE, &other, 0), "");
    EXPECT_EQ(ui.getValueDbl(SKINVALUE_VARIABLE, &other, 0), 0);
}

} // namespace
