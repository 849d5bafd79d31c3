/*
 * Tests the kit's menus and list box through a driver that plays the browser, and its string list,
 * owning dictionary, URL helpers and script registration by direct calls. The Kit fixture starts a
 * session whose first form is MenuForm. Tests send it events addressed by component id and by the
 * item's client name, then compare the form's fields, the JSON meant for the browser and the last
 * answer. The form's handlers append to `clicks`, which shows both what ran and in which order.
 */
#include "kit/AutoFreeList.h"
#include "kit/ClientLibraries.h"
#include "kit/LumoStringList.h"
#include "kit/LumoUniCommon.h"
#include "kit/LumoUniListBox.h"
#include "kit/LumoUniPopupMenu.h"
#include "platform/web/Server.h"
#include "platform/web/TestDriver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

using namespace tavrin;
using namespace tavrin::kit;
using nlohmann::json;

namespace {

// A form with two menus and a list box, like the main window's system menu.
struct MenuForm : web::Form {
    explicit MenuForm(web::Session& s) : Form(s, "MenuForm", web::FormKind::Main) {
        PopupMenuSystem = Add<TLumoUniPopupMenu>("PopupMenuSystem");
        mnuModifyPass = PopupMenuSystem->Items().Add("修改密码", "mnuModifyPass");
        mnuModifyPass->OnClick = [this] { clicks.push_back("pass"); };
        PopupMenuSystem->Items().Add("-");
        mnuHidden = PopupMenuSystem->Items().Add("设计时隐藏", "mnuHidden");
        // Set before the menu is first built, so the item is left out of the client's menu and
        // gets no client name.
        mnuHidden->Visible = false;
        mnuHidden->OnClick = [this] { clicks.push_back("hidden"); };
        // Has neither OnClick nor Action, so a click on it must pass without effect.
        mnuNoHandler = PopupMenuSystem->Items().Add("无处理", "mnuNoHandler");
        mnuMore = PopupMenuSystem->Items().Add("更多", "mnuMore");
        mnuAction = mnuMore->Add("动作", "mnuAction");
        // Only Action is set, to show that a click falls back to it when there is no OnClick.
        mnuAction->Action = [this] { clicks.push_back("action"); };
        mnuRadioA = mnuMore->Add("甲", "mnuRadioA");
        mnuRadioB = mnuMore->Add("乙", "mnuRadioB");
        for (auto* r : {mnuRadioA, mnuRadioB}) {
            r->RadioItem = true;
            // The same group number is used in the other menu below, so only the menu can tell the
            // two groups apart.
            r->GroupIndex = 1;
        }
        mnuRadioA->Checked = true;

        PopupMenuOther = Add<TLumoUniPopupMenu>("PopupMenuOther");
        mnuOtherRadio = PopupMenuOther->Items().Add("丙", "mnuOtherRadio");
        mnuOtherRadio->RadioItem = true;
        mnuOtherRadio->GroupIndex = 1;
        mnuOtherRadio->Checked = true;

        LabelSystemMenu = Add<TLumoUniMenuLabel>("LabelSystemMenu", "<i class=\"icon-tasks\"></i>");
        LabelSystemMenu->SetPopupMenu(PopupMenuSystem);
        // Left without a menu. Tests click it as a neutral request that carries pending changes to
        // the browser.
        LabelPlain = Add<TLumoUniMenuLabel>("LabelPlain", "+");

        lstFiles = Add<TLumoUniListBox>("lstFiles");
        lstFiles->SetItems({"a", "b", "c"});
        // Counts notifications, not moves: an event that leaves the index as it was can still
        // raise it.
        lstFiles->OnChange.Connect([this] { ++listChanges; });
    }
    TLumoUniPopupMenu *PopupMenuSystem, *PopupMenuOther;
    TMenuItem *mnuModifyPass, *mnuHidden, *mnuNoHandler, *mnuMore, *mnuAction, *mnuRadioA, *mnuRadioB, *mnuOtherRadio;
    TLumoUniMenuLabel *LabelSystemMenu, *LabelPlain;
    TLumoUniListBox* lstFiles;
    std::vector<std::string> clicks;
    int listChanges = 0;
};

class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        web::AppHooks hooks;
        hooks.showFirstForm = [](web::Session& s) { s.CreateForm<MenuForm>()->Show(); };
        d = std::make_unique<web::TestDriver>(hooks);
        // The form is created by the hook during the start, so TopForm can be asked only
        // afterwards.
        d->Start();
        // The cast gives null if another form is on top. `f` is a plain pointer and owns nothing.
        f = dynamic_cast<MenuForm*>(d->TopForm());
    }
    // Parses the property as the server holds it now, not the last answer, so it also shows
    // changes no request has carried yet. A caption that was not escaped properly would make the
    // parse throw.
    json ClientItems(TLumoUniPopupMenu& menu) { return json::parse(std::get<web::RawJson>(*menu.Prop("items")).text); }
    // Sends whatever name it is given, so tests can also play a browser that names an unknown,
    // hidden or foreign item.
    void MenuClick(TLumoUniPopupMenu& menu, const std::string& item) {
        web::Params p;
        p.Set("item", item);
        d->Send(menu.ClientId(), "menuclick", p);
    }
    void MenuCheck(TLumoUniPopupMenu& menu, const std::string& item, bool checked) {
        web::Params p;
        p.Set("item", item);
        p.Set("checked", checked ? "true" : "false");
        d->Send(menu.ClientId(), "menucheck", p);
    }
    std::unique_ptr<web::TestDriver> d;
    MenuForm* f = nullptr;
};

std::string Upper(std::string s) {
    // The parameter is unsigned char because toupper is undefined for negative values.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

}  // namespace

TEST_F(Kit, MenuIsBuiltOnceWithoutItemsHiddenAtDesignTime) {
    json items = ClientItems(*f->PopupMenuSystem);
    ASSERT_EQ(items.size(), 4u);  // 修改密码, separator, 无处理, 更多
    EXPECT_EQ(items[0]["caption"], "修改密码");
    EXPECT_EQ(items[1]["caption"], "-");
    // The hidden item takes no place in the array, so 无处理 is at index 2 although it was added
    // fourth.
    EXPECT_FALSE(items[2]["hasHandler"]);
    EXPECT_EQ(items[3]["items"].size(), 3u);
    EXPECT_TRUE(f->mnuHidden->ClientName().empty());
    // A design-time hidden item can be neither clicked nor shown later.
    f->PopupMenuSystem->SetVisible(*f->mnuHidden, true);
    // Runs a request, so a late effect of SetVisible would have had its chance to appear.
    d->Click("LabelPlain");
    EXPECT_EQ(ClientItems(*f->PopupMenuSystem).size(), 4u);
    // The menu label names its menu; the plain one has none.
    EXPECT_EQ(f->LabelSystemMenu->StringProp("menu"), f->PopupMenuSystem->ClientId());
    EXPECT_EQ(std::get<web::RawJson>(*f->LabelPlain->Prop("menu")).text, "null");
    // Without a menu the label asks the browser for no events at all.
    EXPECT_EQ(f->LabelPlain->RequestedEvents(), 0u);
}

TEST_F(Kit, ClicksFindItemsByClientNameIgnoringCase) {
    MenuClick(*f->PopupMenuSystem, Upper(f->mnuModifyPass->ClientName()));
    MenuClick(*f->PopupMenuSystem, f->mnuAction->ClientName());       // no handler: the action runs
    MenuClick(*f->PopupMenuSystem, f->mnuNoHandler->ClientName());    // neither: ignored
    MenuClick(*f->PopupMenuSystem, "nosuchitem");                     // ignored
    MenuClick(*f->PopupMenuSystem, f->mnuMore->ClientName());         // has sub-items: not a leaf
    MenuClick(*f->PopupMenuOther, f->mnuModifyPass->ClientName());    // another menu's item
    // Six clicks leave two entries: the handler and the action ran once each, in the order sent.
    EXPECT_EQ(f->clicks, (std::vector<std::string>{"pass", "action"}));
    EXPECT_EQ(f->PopupMenuSystem->FindItemByClientName(Upper(f->mnuAction->ClientName())), f->mnuAction);
}

// Changes made through the menu's setters reach the client's copy, and the server checks
// visibility and enabling itself when a click arrives. After the first successful click the count
// must stay at 1 through all later refusals.
TEST_F(Kit, VisibilityEnableAndCaptionChangesReachTheBrowser) {
    auto& menu = *f->PopupMenuSystem;
    menu.SetVisible(*f->mnuModifyPass, false);
    d->Click("LabelPlain");  // any request: the change goes out
    EXPECT_NE(d->LastAnswer().find("\"visible\":false"), std::string::npos);
    MenuClick(menu, f->mnuModifyPass->ClientName());
    EXPECT_TRUE(f->clicks.empty());
    menu.SetVisible(*f->mnuModifyPass, true);
    // The same client name works again, so hiding and showing does not rename an item.
    MenuClick(menu, f->mnuModifyPass->ClientName());
    EXPECT_EQ(f->clicks.size(), 1u);

    menu.SetEnabled(*f->mnuAction, false);
    MenuClick(menu, f->mnuAction->ClientName());
    EXPECT_EQ(f->clicks.size(), 1u);
    menu.SetEnabled(*f->mnuMore, false);  // a disabled parent disables its items too
    // The item itself is enabled again here, so only its disabled parent can be what stops the
    // next click.
    menu.SetEnabled(*f->mnuAction, true);
    MenuClick(menu, f->mnuAction->ClientName());
    EXPECT_EQ(f->clicks.size(), 1u);

    // The quote and backslash check the escaping in the menu's JSON.
    menu.SetItemCaption(*f->mnuModifyPass, "改\"密\\码");
    d->Click("LabelPlain");
    EXPECT_EQ(ClientItems(menu)[0]["caption"], "改\"密\\码");

    // A direct change of an item shows only after the menu is built again.
    f->mnuModifyPass->Caption = "直接";
    EXPECT_EQ(ClientItems(menu)[0]["caption"], "改\"密\\码");
    // Building the menu again hands out new client names, so the old one is kept to show that it
    // no longer finds anything.
    const std::string before = f->mnuModifyPass->ClientName();
    menu.InitPopupMenu();
    EXPECT_EQ(ClientItems(menu)[0]["caption"], "直接");
    EXPECT_NE(f->mnuModifyPass->ClientName(), before);
    MenuClick(menu, before);  // the old client item is gone
    EXPECT_EQ(f->clicks.size(), 1u);
}

TEST_F(Kit, RadioGroupsOfDifferentMenusStayApart) {
    // Index 3 is 更多, and its second child, after the action, is the first radio item.
    const json radioA = ClientItems(*f->PopupMenuSystem)[3]["items"][1];
    const json other = ClientItems(*f->PopupMenuOther)[0];
    // A group name is 32 hex digits followed by the item's GroupIndex, here 1. Equal indexes in
    // two menus thus still give different names.
    const std::regex group("[0-9A-Fa-f]{32}1");
    EXPECT_TRUE(std::regex_match(radioA["group"].get<std::string>(), group)) << radioA["group"];
    EXPECT_TRUE(std::regex_match(other["group"].get<std::string>(), group));
    EXPECT_NE(radioA["group"], other["group"]);

    // Checking one radio item must clear its neighbour in the same menu only. The other menu's
    // item has the same GroupIndex and stays checked.
    MenuCheck(*f->PopupMenuSystem, f->mnuRadioB->ClientName(), true);
    EXPECT_TRUE(f->mnuRadioB->Checked);
    EXPECT_FALSE(f->mnuRadioA->Checked);
    EXPECT_TRUE(f->mnuOtherRadio->Checked);
    // Read afresh, because `radioA` is a copy taken before the change.
    const json sub = ClientItems(*f->PopupMenuSystem)[3]["items"];
    EXPECT_FALSE(sub[1]["checked"]);
    EXPECT_TRUE(sub[2]["checked"]);
    // A check change for an item that is no check item is ignored.
    MenuCheck(*f->PopupMenuSystem, f->mnuModifyPass->ClientName(), true);
    EXPECT_FALSE(f->mnuModifyPass->Checked);
}

TEST_F(Kit, ListBoxSelectsTheLastItemAgainWhenTheBrowserClearsIt) {
    d->SelectIndex("lstFiles", 1);
    EXPECT_EQ(f->lstFiles->ItemIndex(), 1);
    EXPECT_EQ(f->lstFiles->LastSelectedIndex(), 1);
    EXPECT_EQ(f->listChanges, 1);

    // The browser reports that nothing is selected. The server keeps index 1 but still raises
    // OnChange, so the count goes to 2.
    d->SelectIndex("lstFiles", -1);
    EXPECT_EQ(f->lstFiles->ItemIndex(), 1);
    EXPECT_EQ(f->listChanges, 2);
    EXPECT_NE(d->LastAnswer().find("\"index\":1"), std::string::npos);  // the browser selects it again

    d->Ajax("lstFiles", "ListItemChange", {"index=2"});
    EXPECT_EQ(f->lstFiles->ItemIndex(), 2);
    // The list has three items, so 9 is out of range and the selection stays at 2.
    d->Ajax("lstFiles", "ListItemChange", {"index=9"});
    EXPECT_EQ(f->lstFiles->ItemIndex(), 2);
    d->Ajax("lstFiles", "StoreDataChange", {"index=0"});
    EXPECT_EQ(f->lstFiles->ItemIndex(), 2);
    // The three events above add two changes to the earlier two, although the index moved only
    // once.
    EXPECT_EQ(f->listChanges, 4);
}

// A delimiter at the end yields one more empty field, so "a," gives two. Quote marks are ordinary
// characters that stay in the item, and a space does not split. A delimiter of '\0' works like a
// comma.
TEST(StringList, SplitKeepsEmptyFields) {
    struct Case {
        char delimiter;
        std::string text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {',', "a,,b", {"a", "", "b"}},
        {',', "a,", {"a", ""}},
        {',', ",", {"", ""}},
        {',', "abc", {"abc"}},
        {',', "\"a b\",c d", {"\"a b\"", "c d"}},
        {';', "13800000000;13900000000", {"13800000000", "13900000000"}},
        {';', "1,2", {"1,2"}},
        {'\0', "x,y", {"x", "y"}},
        {',', "", {}},  // the text it already holds: nothing happens
    };
    for (auto& c : cases) {
        TLumoStringList list;
        list.Delimiter = c.delimiter;
        list.SetDelimitedText(c.text);
        EXPECT_EQ(list.Items(), c.items) << c.text;
    }
    TLumoStringList list;
    list.SetDelimitedText("a,b");
    list.Add("c");
    // The text is compared with the one set last, not with the present items. Setting "a,b" again
    // therefore does nothing and the added "c" stays, which makes three.
    list.SetDelimitedText("a,b");
    EXPECT_EQ(list.Count(), 3);
    // Differs from the last text, so it is split and gives one empty field, whereas a fresh list
    // ignores an empty text and stays without items.
    list.SetDelimitedText("");
    EXPECT_EQ(list.Items(), (std::vector<std::string>{""}));
}

namespace {
// Tracks how many instances exist, so the test can see exactly when the dictionary destroys a
// value.
struct Counted {
    static int alive;
    Counted() { ++alive; }
    ~Counted() { --alive; }
};
int Counted::alive = 0;
}  // namespace

TEST(AutoFreeValueDictionary, OwnsItsValuesUntilExtracted) {
    {
        TAutoFreeValueDictionary<Counted> dict;
        for (int k = 1; k <= 4; ++k) dict.Add(k, std::make_unique<Counted>());
        EXPECT_EQ(Counted::alive, 4);
        // A duplicate key is refused and the rejected value is destroyed, so the count is 4 again
        // afterwards.
        EXPECT_THROW(dict.Add(1, std::make_unique<Counted>()), std::invalid_argument);
        EXPECT_EQ(Counted::alive, 4);
        EXPECT_TRUE(dict.Remove(1));
        EXPECT_FALSE(dict.Remove(1));
        EXPECT_EQ(Counted::alive, 3);
        // Used only for the comparison below; the object it points to is destroyed by the
        // replacement. The new value is created while the old one still lives, so their addresses
        // must differ.
        Counted* two = dict.TryGetValue(2);
        dict.AddOrSetValue(2, std::make_unique<Counted>());
        EXPECT_EQ(Counted::alive, 3);
        EXPECT_NE(dict.TryGetValue(2), two);
        // Ownership passes to the caller: the key is gone but the object lives on, and the count
        // stays at 3.
        std::unique_ptr<Counted> kept = dict.Extract(3);
        ASSERT_TRUE(kept);
        EXPECT_FALSE(dict.ContainsKey(3));
        EXPECT_EQ(Counted::alive, 3);
        dict.Clear();
        // Clear destroyed the values of 2 and 4; the one left is held by `kept`.
        EXPECT_EQ(Counted::alive, 1);
        // Left in place so that the dictionary's own destructor has something to free before the
        // count is checked for 0.
        dict.Add(5, std::make_unique<Counted>());
    }
    EXPECT_EQ(Counted::alive, 0);
    TAutoFreeValueDictionary<> lists;
    auto list = std::make_unique<TLumoStringList>();
    list->SetDelimitedText("a,b");
    lists.Add(7, std::move(list));
    EXPECT_EQ(lists.TryGetValue(7)->Count(), 2);
}

TEST(LumoUniCommon, RootPathAndCallbackUrls) {
    // Each row is URL, folder and expected root. The first match is cut out, so /a/files/b/files/
    // becomes /a/b/files/. Slashes and backslashes around the folder name make no difference, but
    // letter case does.
    const std::tuple<const char*, const char*, const char*> roots[] = {
        {"/files/", "files\\", "/"},
        {"/crm/files/", "files\\", "/crm/"},
        {"files", "files/", "/"},
        {"/crm/files/", "\\files\\", "/crm/"},
        {"/a/files/b/files/", "files", "/a/b/files/"},
        {"/Files/", "files\\", "/Files/"},
    };
    for (auto& [url, folder, root] : roots) EXPECT_EQ(TLumoUniCommon::GetRootUrlPath(url, folder), root) << url;
    EXPECT_EQ(TLumoUniCommon::GetRootUrlPath(), "/");  // outside a request: the root

    // Each row is URL, root and expected result. The root goes only before a path that starts with
    // /HandleEvent, not before one that has the word in its query, and a root of / adds no second
    // slash.
    const std::tuple<const char*, const char*, const char*> urls[] = {
        {"/HandleEvent?x=1", "/", "/HandleEvent?x=1"},
        {"/HandleEvent?x=1", "/crm/", "/crm/HandleEvent?x=1"},
        {"/other?HandleEvent", "/crm/", "/other?HandleEvent"},
        {"/api/callback/AB", "/crm/", "/api/callback/AB"},
    };
    for (auto& [url, root, expected] : urls) EXPECT_EQ(TLumoUniCommon::CheckCallbackUrl(url, root), expected) << url;
}

TEST(ClientLibraries, KitRegistersItsScriptsOnce) {
    RegisterKitClientLibraries();
    RegisterKitClientLibraries();
    const auto scripts = web::ClientScripts();
    // The HTML cleaner of stored HTML; the editor loads itself when first
    // shown and the upload panel is part of the page's own client code.
    EXPECT_EQ(scripts, (std::vector<std::string>{"/vendor/dompurify/dist/purify.min.js"}));
    EXPECT_TRUE(web::ClientStyles().empty());
}
