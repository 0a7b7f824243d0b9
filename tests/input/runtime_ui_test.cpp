// The menu model: sections and folders from paths, navigation, value changes, confirmations.
#include "input/runtime_ui.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A host whose settings live in a map keyed by item id; records every call that matters.
struct Host {
    // An id missing from the map makes host_get fail, just as get_fails does for every item.
    std::map<std::string, int> values;
    std::map<std::string, bool> disabled;
    // Each set is recorded as "id=value" and each action by its id, in call order, so tests can
    // check that a refused input made no call at all.
    std::vector<std::string> sets, actions;
    // Holds 1 for each opening and 0 for each closing, in order.
    std::vector<int> visibility;
    int changed = 0;
    bool get_fails = false;
};

int host_get(void* u, const RecompRuntimeUiItem* it, int* out)
{
    auto* h = static_cast<Host*>(u);
    auto f = h->values.find(it->id);
    // On failure the output is left untouched and 0 is returned; the menu then shows "?" for the
    // value.
    if (h->get_fails || f == h->values.end()) return 0;
    *out = f->second;
    return 1;
}
int host_set(void* u, const RecompRuntimeUiItem* it, int v)
{
    auto* h = static_cast<Host*>(u);
    h->values[it->id] = v;
    h->sets.push_back(std::string(it->id) + "=" + std::to_string(v));
    return 1;
}
int host_action(void* u, const RecompRuntimeUiItem* it)
{
    static_cast<Host*>(u)->actions.push_back(it->id);
    return 1;
}
// Indexing the map adds a false entry for an unknown id, so items are enabled until a test
// disables them.
int host_enabled(void* u, const RecompRuntimeUiItem* it) { return !static_cast<Host*>(u)->disabled[it->id]; }
void host_changed(void* u) { ++static_cast<Host*>(u)->changed; }
void host_visibility(void* u, int open) { static_cast<Host*>(u)->visibility.push_back(open); }

// The title repeats the id, so no separate text is needed. The item keeps the pointers it is
// given, so a path built at run time must live at least as long as the item.
RecompRuntimeUiItem item(const char* id, const char* path, uint32_t kind, int min = 0, int max = 1, int step = 1)
{
    RecompRuntimeUiItem it{};
    it.id = id;
    it.path = path;
    it.title = id;
    it.kind = kind;
    it.min = min;
    it.max = max;
    it.step = step;
    return it;
}

// The description points at the host and the items rather than holding them. The host must outlive
// the model, because destroying an open menu still calls host_visibility.
RecompRuntimeUiDesc desc_for(Host& h, const RecompRuntimeUiItem* items, size_t n)
{
    RecompRuntimeUiDesc d{};
    d.items = items;
    d.item_count = n;
    d.user = &h;
    d.get = host_get;
    d.set = host_set;
    d.action = host_action;
    d.enabled = host_enabled;
    d.changed = host_changed;
    d.visibility = host_visibility;
    return d;
}

// A folder comes back as a null item with its name in the buffer and is written as "[name]". One
// comparison then checks the order of a page and which rows are folders.
std::vector<std::string> page_names(RecompRuntimeUi* ui)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < recomp_runtime_ui_page_entry_count(ui); ++i) {
        char name[96] = "";
        const RecompRuntimeUiItem* it = recomp_runtime_ui_page_entry(ui, i, name, sizeof name);
        out.push_back(it ? std::string(it->id) : std::string("[") + name + "]");
    }
    return out;
}

// Expects the input to be consumed, not to have an effect: an open menu also consumes presses that
// change nothing, such as one on a disabled row. Inputs that should be refused must call the
// handler directly.
void press(RecompRuntimeUi* ui, uint32_t code, uint32_t repeat = 0)
{
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui, code, 1, repeat), 1);
}

TEST(RuntimeUiModel, SectionsAndFoldersComeFromPaths)
{
    Host h;
    // A null or empty path puts an item in "Settings". The three bad paths each have an empty part
    // between, before or after the slashes, and their items show up on none of the pages listed
    // below.
    const RecompRuntimeUiItem items[] = {
        item("nopath", nullptr, RECOMP_RUNTIME_UI_TOGGLE), item("a.top", "A", RECOMP_RUNTIME_UI_TOGGLE),
        item("a.b1", "A/B", RECOMP_RUNTIME_UI_TOGGLE),     item("bad1", "A//B", RECOMP_RUNTIME_UI_TOGGLE),
        item("bad2", "/A", RECOMP_RUNTIME_UI_TOGGLE),      item("bad3", "A/", RECOMP_RUNTIME_UI_TOGGLE),
        item("a.c", "A/C/D", RECOMP_RUNTIME_UI_TOGGLE),    item("a.b2", "A/B", RECOMP_RUNTIME_UI_TOGGLE),
        item("ab", "AB", RECOMP_RUNTIME_UI_TOGGLE),        item("empty", "", RECOMP_RUNTIME_UI_TOGGLE),
    };
    RecompRuntimeUiDesc d = desc_for(h, items, std::size(items));
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->section_count, 3u);
    EXPECT_STREQ(ui->sections[0], "Settings");
    EXPECT_STREQ(ui->sections[1], "A");
    EXPECT_STREQ(ui->sections[2], "AB");

    recomp_runtime_ui_enter_section(ui, 0);
    EXPECT_EQ(page_names(ui), (std::vector<std::string>{"nopath", "empty"}));
    recomp_runtime_ui_enter_section(ui, 1);
    // One folder B at the place of its first item; the "AB" section is not a folder of A.
    EXPECT_EQ(page_names(ui), (std::vector<std::string>{"a.top", "[B]", "[C]"}));
    EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // not a folder
    // The index counts rows of the page, items and folders together, so 2 is "[C]" and not the
    // third folder.
    ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 2), 1);
    EXPECT_EQ(page_names(ui), (std::vector<std::string>{"[D]"}));
    ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 1);
    char title[64];
    recomp_runtime_ui_page_title(ui, title, sizeof title);
    EXPECT_STREQ(title, "A > C > D");
    recomp_runtime_ui_page_title(ui, title, 6);  // stops once the length plus 4 reaches the cap
    EXPECT_STREQ(title, "A > ");
    // Two steps lead from D through C back to A, and leaving a folder restores the row it was
    // entered from.
    EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
    EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 1);
    EXPECT_EQ(ui->selected, 2u);  // the row of the folder entered
    EXPECT_EQ(recomp_runtime_ui_leave_folder(ui), 0);
    // Both items share the folder although other items stand between them in the array.
    ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 1), 1);
    EXPECT_EQ(page_names(ui), (std::vector<std::string>{"a.b1", "a.b2"}));

    // Flat access matches the raw path exactly: items without a path never match "Settings".
    EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 0), 0u);
    EXPECT_EQ(recomp_runtime_ui_section_item_count(ui, 1), 1u);
    // The two items under "A/B" do not count here, since their raw path is not "A" itself.
    EXPECT_STREQ(recomp_runtime_ui_section_item(ui, 1, 0)->id, "a.top");
    EXPECT_EQ(recomp_runtime_ui_section_item(ui, 1, 1), nullptr);
    recomp_runtime_ui_destroy(ui);

    // A null description and one without items both give no model.
    EXPECT_EQ(recomp_runtime_ui_create(nullptr), nullptr);
    RecompRuntimeUiDesc none = desc_for(h, items, 0);
    EXPECT_EQ(recomp_runtime_ui_create(&none), nullptr);
}

TEST(RuntimeUiModel, FolderDepthAndPathLimits)
{
    Host h;
    // Nine nested levels under section S; and a folder whose path would pass 191 characters.
    std::string deep = "S";
    for (int i = 1; i <= 9; ++i) deep += "/F" + std::to_string(i);
    std::string longp = "L/" + std::string(150, 'x') + "/" + std::string(50, 'y') + "/leaf";
    const RecompRuntimeUiItem items[] = {item("deep", deep.c_str(), RECOMP_RUNTIME_UI_TOGGLE),
                                         item("long", longp.c_str(), RECOMP_RUNTIME_UI_TOGGLE)};
    RecompRuntimeUiDesc d = desc_for(h, items, 2);
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    // Opening a section by name also opens the menu; while closed it would not consume the confirm
    // press below.
    recomp_runtime_ui_open_section(ui, "S");
    for (int i = 0; i < 8; ++i) ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 1) << i;
    EXPECT_EQ(ui->folder_depth, 8u);
    EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // a ninth level
    // Confirm on the folder row is consumed but the depth stays at 8, so both ways into a folder
    // keep the same limit.
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);             // nor by confirm
    EXPECT_EQ(ui->folder_depth, 8u);

    ASSERT_EQ(recomp_runtime_ui_open_section(ui, "L"), 1);
    ASSERT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 1);
    // The full folder path would have 201 characters. The entry is refused rather than cut short,
    // so the current folder keeps its 150 characters, which do not include the section name.
    EXPECT_EQ(recomp_runtime_ui_enter_folder(ui, 0), 0);  // 150 + 1 + 50 > 191
    EXPECT_EQ(strlen(ui->folder), 150u);
    EXPECT_EQ(recomp_runtime_ui_open_section(ui, "nothing"), 0);
    recomp_runtime_ui_destroy(ui);
}

TEST(RuntimeUiModel, ValueChangesFollowTheKind)
{
    Host h;
    static const char* const labels[] = {"Zero", "One"};
    static const int vals[] = {0, 1};
    RecompRuntimeUiItem choice = item("choice", "S", RECOMP_RUNTIME_UI_CHOICE, 0, 1);
    choice.labels = labels;
    choice.label_count = 2;
    choice.values = vals;
    RecompRuntimeUiItem plain = item("plain", "S", RECOMP_RUNTIME_UI_CHOICE, 3, 5);  // no labels: 3..5
    const RecompRuntimeUiItem items[] = {choice, plain, item("range", "S", RECOMP_RUNTIME_UI_RANGE, 0, 100, 10),
                                         item("toggle", "S", RECOMP_RUNTIME_UI_TOGGLE)};
    RecompRuntimeUiDesc d = desc_for(h, items, std::size(items));
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    // The starting values are picked for edge cases: 5 is not among the listed choices, and 95 is
    // not a whole number of steps from the range's minimum.
    h.values = {{"choice", 5}, {"plain", 3}, {"range", 95}, {"toggle", 0}};
    recomp_runtime_ui_open_section(ui, "S");

    RecompRuntimeUiRow row;
    ASSERT_EQ(recomp_runtime_ui_view_row(ui, 0, &row), 1);
    EXPECT_STREQ(row.value, "?");  // 5 is not a listed value
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(h.values["choice"], 1);  // unknown value counts as index 0
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1);  // choices cycle on repeats and wrap
    EXPECT_EQ(h.values["choice"], 0);

    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
    press(ui, RECOMP_RUNTIME_UI_INPUT_LEFT);
    EXPECT_EQ(h.values["plain"], 5);  // wraps below min
    recomp_runtime_ui_view_row(ui, 1, &row);
    EXPECT_STREQ(row.value, "5");

    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
    // Clears the records of the choice rows, so the counts below belong to the range alone.
    h.sets.clear();
    h.changed = 0;
    // 95 + 10 = 105 is clamped to 100. The value still changed, so it is set and reported as
    // saved.
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    EXPECT_EQ(h.values["range"], 100);
    EXPECT_STREQ(ui->status, "Saved");
    EXPECT_EQ(ui->status_frames, 90u);
    // Zeroing the countdown makes a wrongly repeated "Saved" visible, as that would start it again
    // at 90.
    ui->status_frames = 0;
    // 100 + 10 clamps back to 100. An unchanged value reaches neither the set nor the changed
    // hook, so both counts stay at 1.
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1);  // clamped: no set, no "Saved"
    EXPECT_EQ(h.sets.size(), 1u);
    EXPECT_EQ(ui->status_frames, 0u);
    EXPECT_EQ(h.changed, 1);

    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT);
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1);  // a held key flips a toggle once
    press(ui, RECOMP_RUNTIME_UI_INPUT_RIGHT, 1);
    EXPECT_EQ(h.values["toggle"], 1);
    recomp_runtime_ui_view_row(ui, 3, &row);
    EXPECT_STREQ(row.value, "On");

    // A failed get shows "?" and changes nothing; a disabled row refuses changes.
    h.get_fails = true;
    recomp_runtime_ui_view_row(ui, 3, &row);
    EXPECT_STREQ(row.value, "?");
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    // The get works again, so the disabled row is now the one thing that can stop the change.
    h.get_fails = false;
    h.disabled["toggle"] = true;
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    EXPECT_EQ(h.values["toggle"], 1);
    recomp_runtime_ui_destroy(ui);
}

TEST(RuntimeUiModel, NavigationOpenCloseAndSkipDisabled)
{
    Host h;
    const RecompRuntimeUiItem items[] = {item("a", "S", RECOMP_RUNTIME_UI_TOGGLE),
                                         item("b", "S", RECOMP_RUNTIME_UI_TOGGLE),
                                         item("c", "S", RECOMP_RUNTIME_UI_TOGGLE),
                                         item("t", "T", RECOMP_RUNTIME_UI_TOGGLE)};
    RecompRuntimeUiDesc d = desc_for(h, items, std::size(items));
    d.flags = RECOMP_RUNTIME_UI_SKIP_DISABLED;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    // A closed menu leaves a direction key unconsumed, so the caller may pass it on.
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_DOWN, 1, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_TOGGLE, 1, 1), 0);  // repeat
    press(ui, RECOMP_RUNTIME_UI_INPUT_TOGGLE);
    EXPECT_EQ(h.visibility, std::vector<int>{1});
    press(ui, RECOMP_RUNTIME_UI_INPUT_UP);  // wraps to the last section
    EXPECT_EQ(ui->section, 1u);
    // Wraps from the last section back to section 0, which is the one entered below.
    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
    // Disabled before the section is entered, so the first row has to be skipped when the
    // selection is first placed.
    h.disabled["a"] = true;
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    EXPECT_EQ(ui->in_section, 1);
    EXPECT_EQ(ui->selected, 1u);  // the first enabled row
    h.disabled["c"] = true;
    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);
    EXPECT_EQ(ui->selected, 1u);  // c and a skipped, back to b
    // With every row disabled the search for the next one must end after a full round instead of
    // looping forever.
    h.disabled["b"] = true;
    press(ui, RECOMP_RUNTIME_UI_INPUT_UP);
    EXPECT_EQ(ui->selected, 1u);  // all disabled: stays
    EXPECT_EQ(recomp_runtime_ui_handle_input(ui, RECOMP_RUNTIME_UI_INPUT_UP, 0, 0), 1);  // release consumed
    // Back goes one level at a time: the first press leaves the section, and the second closes the
    // menu and reports it.
    press(ui, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(ui->in_section, 0);
    press(ui, RECOMP_RUNTIME_UI_INPUT_BACK);
    EXPECT_EQ(recomp_runtime_ui_is_open(ui), 0);
    EXPECT_EQ(h.visibility, (std::vector<int>{1, 0}));
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_destroy(ui);  // closes through visibility
    EXPECT_EQ(h.visibility, (std::vector<int>{1, 0, 1, 0}));
}

// The base has no items of its own; the bits choose the built-in ones, and a test may add extra
// items afterwards.
RecompRuntimeUiStandardDesc standard_desc(Host& h, uint64_t bits)
{
    RecompRuntimeUiStandardDesc sd{};
    sd.base = desc_for(h, nullptr, 0);
    sd.standard = bits;
    return sd;
}

TEST(RuntimeUiModel, StandardItemsAndTwoStepQuit)
{
    Host h;
    // This bit alone, without extra items, gives no model, the same result as an empty item list.
    RecompRuntimeUiStandardDesc none = standard_desc(h, 0x80000000ull);
    EXPECT_EQ(recomp_runtime_ui_create_standard(&none), nullptr);

    // These five bits produce six standard items, so bits and items do not match one to one. The
    // host's extra item follows them as the seventh.
    RecompRuntimeUiStandardDesc sd = standard_desc(h, 0x4 | 0x2 | 0x40000 | 0x80000 | 0x200000);
    sd.view_modes = 4;  // adaptive without the fixed mode
    RecompRuntimeUiItem extra = item("host.extra", "Extra", RECOMP_RUNTIME_UI_ACTION, 0, 0);
    sd.extra_items = &extra;
    sd.extra_count = 1;
    RecompRuntimeUi* ui = recomp_runtime_ui_create_standard(&sd);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->desc.item_count, 7u);
    const char* ids[] = {"display.window_scale", "display.view_mode", "display.menu_dim", "display.menu_opacity",
                         "system.state_slot", "system.quit", "host.extra"};
    for (size_t i = 0; i < 7; ++i) EXPECT_STREQ(ui->desc.items[i].id, ids[i]);
    EXPECT_EQ(ui->desc.items[0].max, 8);
    EXPECT_EQ(ui->desc.items[4].max, 10);
    const RecompRuntimeUiItem& view = ui->desc.items[1];
    ASSERT_EQ(view.label_count, 2u);
    EXPECT_STREQ(view.labels[1], "Adaptive");
    EXPECT_EQ(view.values[1], 2);  // a missing fixed mode does not shift the adaptive value

    // The value 2 is found at index 1 of the item's values, which selects the label. Used directly
    // as an index it would run past the two labels.
    h.values["display.view_mode"] = 2;
    recomp_runtime_ui_open_section(ui, "Display");
    RecompRuntimeUiRow row;
    recomp_runtime_ui_view_row(ui, 1, &row);
    EXPECT_STREQ(row.value, "Adaptive");

    ASSERT_EQ(recomp_runtime_ui_open_section(ui, "System"), 1);
    press(ui, RECOMP_RUNTIME_UI_INPUT_DOWN);  // to Quit game
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    EXPECT_STREQ(ui->status, "Press again to quit");
    EXPECT_TRUE(h.actions.empty());
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM, 1);  // a repeat does not count
    EXPECT_TRUE(h.actions.empty());
    // A second press that is not a repeat, made while the question still stands, runs the action
    // and replaces the question with "Done".
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    EXPECT_EQ(h.actions, std::vector<std::string>{"system.quit"});
    EXPECT_STREQ(ui->status, "Done");
    // Once the question's countdown has run out, the next confirm asks again.
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    // Writes the countdown directly to stand for the time running out. The press before it asked
    // the question and the press after it asks anew, so the action count stays at 1.
    ui->status_frames = 0;
    press(ui, RECOMP_RUNTIME_UI_INPUT_CONFIRM);
    EXPECT_EQ(h.actions.size(), 1u);
    EXPECT_STREQ(ui->status, "Press again to quit");
    recomp_runtime_ui_close(ui);  // drops the question with its status line
    EXPECT_EQ(ui->pending_confirm, nullptr);
    EXPECT_EQ(ui->status_frames, 0u);

    // The library's own two-step helper for host items.
    EXPECT_EQ(recomp_runtime_ui_confirm(ui, &extra, nullptr), 0);
    EXPECT_STREQ(ui->status, "Press again to confirm");
    EXPECT_EQ(recomp_runtime_ui_confirm(ui, &extra, nullptr), 1);
    recomp_runtime_ui_destroy(ui);
}

TEST(RuntimeUiModel, StatusToastBackdropAndNullModel)
{
    Host h;
    const RecompRuntimeUiItem items[] = {item("a", "S", RECOMP_RUNTIME_UI_TOGGLE)};
    RecompRuntimeUiDesc d = desc_for(h, items, 1);
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&d);
    ASSERT_NE(ui, nullptr);
    // A new model dims the background by 150/255, about 0.59, before the host sets anything.
    EXPECT_FLOAT_EQ(ui->dim, 150.f / 255.f);
    // Both values are clamped to the range 0 to 1: -2 becomes 0 and 7 becomes 1.
    recomp_runtime_ui_set_backdrop(ui, -2.f, 7.f);
    EXPECT_EQ(ui->dim, 0.f);
    EXPECT_EQ(ui->opacity, 1.f);
    // Longer text is cut: 80 characters become 47. A status set by the host lasts 180 frames,
    // twice as long as "Saved".
    std::string longs(80, 'x');
    recomp_runtime_ui_set_status(ui, longs.c_str());
    EXPECT_EQ(strlen(ui->status), 47u);
    EXPECT_EQ(ui->status_frames, 180u);
    // A null text clears the status at once rather than waiting for its countdown.
    recomp_runtime_ui_set_status(ui, nullptr);
    EXPECT_EQ(ui->status_frames, 0u);
    EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);
    // An empty title does not hide the toast while there is a body; two null texts do.
    recomp_runtime_ui_set_toast(ui, "", "body");
    EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 1);
    recomp_runtime_ui_set_toast(ui, nullptr, nullptr);
    EXPECT_EQ(recomp_runtime_ui_toast_visible(ui), 0);
    recomp_runtime_ui_destroy(ui);

    // Without a model, input is not consumed, counts are 0, lookups give null and destroying does
    // nothing, so callers need no check of their own for these calls.
    EXPECT_EQ(recomp_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(recomp_runtime_ui_view_row_count(nullptr), 0u);
    EXPECT_EQ(recomp_runtime_ui_page_entry(nullptr, 0, nullptr, 0), nullptr);
    recomp_runtime_ui_destroy(nullptr);
}

}  // namespace
