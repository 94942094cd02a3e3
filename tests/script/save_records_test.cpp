// The replay records: layer-record merging and removal, renames, and what a page end moves.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/save_data.h"

namespace velisto {
namespace {

// Builds a block by setting each parameter in turn. Because the parameters come in a std::map,
// they are set in key order.
CScriptBlock Block(const std::string& name, std::map<std::string, std::string> parameters)
{
    CScriptBlock block(name);
    for (const auto& p : parameters) block.SetParameter(p.first, p.second);
    return block;
}

// The records of id "a" as tag texts, oldest first.
std::vector<std::string> Texts(CSaveData& records)
{
    std::vector<std::string> texts;
    // Only id "a" is read. That is why the rename case expects the records it moved from "b" to
    // show up here.
    for (const CScriptBlock& block : records.GetLayerRecords()["a"]) texts.push_back(block.ToTagText());
    return texts;
}

TEST(SaveRecordsTest, LayerRecordsMergeAndRemoveFromTheLatest)
{
    struct Case {
        const char* name;
        std::function<void(CSaveData&)> run;
        std::vector<std::string> expected;
    };
    // These are the parameters MergeLayerRecord compares when it decides whether two event blocks
    // are the same record.
    const std::set<std::string> eventKeys{"mode", "type"};
    // Each case starts from empty records. Each expected text lists parameters in key order (id,
    // label, mode, type), which is not the order the test set them in.
    const Case cases[] = {
        {"lyprop merges into one record",
         [](CSaveData& r) {
             r.AddLayerRecord(Block("lyprop", {{"id", "a"}, {"left", "1"}}));
             // The later block overwrites left (1 becomes 3) and adds top, so one record remains,
             // not two.
             r.AddLayerRecord(Block("lyprop", {{"id", "a"}, {"top", "2"}, {"left", "3"}}));
         },
         {"[lyprop id=\"a\" left=\"3\" top=\"2\"]"}},
        {"a block without id is not recorded",
         [](CSaveData& r) {
             r.AddLayerRecord(Block("lyprop", {{"left", "1"}}));
         },
         {}},
        {"event records merge per mode and type",
         [&eventKeys](CSaveData& r) {
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"mode", "1"}, {"type", "click"}, {"label", "x"}}), true,
                                eventKeys);
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"mode", "1"}, {"type", "rollover"}, {"label", "y"}}),
                                true, eventKeys);
             // The third click matches the first on both mode and type. The test expects that
             // record to stay in the first position with its label changed to z, with rollover
             // after it.
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"mode", "1"}, {"type", "click"}, {"label", "z"}}), true,
                                eventKeys);
             // With false, a block that matches no record adds nothing, so no drag record is
             // expected.
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"mode", "1"}, {"type", "drag"}}), false, eventKeys);
         },
         {"[lyevent id=\"a\" label=\"z\" mode=\"1\" type=\"click\"]",
          "[lyevent id=\"a\" label=\"y\" mode=\"1\" type=\"rollover\"]"}},
        {"a key absent from both blocks never matches",
         [&eventKeys](CSaveData& r) {
             // Neither block has mode, and a missing key never matches, so both blocks stay as
             // separate records.
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"type", "click"}}), true, eventKeys);
             r.MergeLayerRecord(Block("lyevent", {{"id", "a"}, {"type", "click"}}), true, eventKeys);
         },
         {"[lyevent id=\"a\" type=\"click\"]", "[lyevent id=\"a\" type=\"click\"]"}},
        {"removal takes the latest match, or every one",
         [](CSaveData& r) {
             for (const char* n : {"1", "2", "1"}) r.AppendLayerRecord("a", Block("lytween", {{"id", "a"}, {"n", n}}));
             r.AppendLayerRecord("a", Block("lyc", {{"id", "a"}}));
             // The records are n=1, n=2, n=1, lyc. With false, only the latest n=1 is removed and
             // the earlier one stays.
             r.RemoveLayerRecords("a", "lytween", false, {{"n", "1"}});
         },
         {"[lytween id=\"a\" n=\"1\"]", "[lytween id=\"a\" n=\"2\"]", "[lyc id=\"a\"]"}},
        {"drop removes every record of the tag",
         [](CSaveData& r) {
             for (const char* n : {"1", "2"}) r.AppendLayerRecord("a", Block("lytween", {{"id", "a"}, {"n", n}}));
             r.AppendLayerRecord("a", Block("lyc", {{"id", "a"}}));
             r.DropLayerRecord("a", "lytween");
         },
         {"[lyc id=\"a\"]"}},
        {"a rename moves the records",
         [](CSaveData& r) {
             r.AppendLayerRecord("b", Block("lyc", {{"id", "b"}}));
             // The records are moved from "b" to "a", but the block inside still says id="b".
             r.MoveRecords("b", "a");
         },
         {"[lyc id=\"b\"]"}},
    };
    for (const Case& c : cases) {
        // Each case gets a new CSaveData, so no records carry over from one case to the next.
        CSaveData records;
        c.run(records);
        EXPECT_EQ(c.expected, Texts(records)) << c.name;
    }
}

TEST(SaveRecordsTest, APageEndHandsOutThePageAndConfirmsPendingSettings)
{
    CSaveData records;
    records.AppendPrintRecord("m", Block("print", {{"data", "a"}}));
    records.AppendPrintRecord("other", Block("print", {{"data", "b"}}));
    records.GetPendingProhibitRecords()["m"] = Block("prohibit", {{"head", "x"}});
    records.GetPendingLineSettingRecords()["m"] = Block("indent", {{"range", "1"}});
    records.GetPendingWordPartsRecords()["m"] = Block("wordparts", {{"parts", "ab"}});
    // The two-entry stack is expected back as the font stack record of "m" (two entries).
    CSaveData::TFontStack stack(2);
    // EndPage returns and clears only the print records of "m". In the same call it moves each
    // pending setting of "m" into the confirmed records and empties the pending maps.
    const auto page = records.EndPage("m", stack);
    ASSERT_EQ(1u, page.size());
    EXPECT_EQ("a", page[0].GetParameter("data"));
    EXPECT_TRUE(records.GetPrintRecords()["m"].empty());
    EXPECT_EQ(1u, records.GetPrintRecords()["other"].size()) << "other layers keep their page";
    EXPECT_EQ(2u, records.GetFontStackRecords()["m"].size());
    EXPECT_EQ("x", records.GetProhibitRecords()["m"].GetParameter("head"));
    EXPECT_EQ("1", records.GetLineSettingRecords()["m"].GetParameter("range"));
    EXPECT_TRUE(records.GetPendingProhibitRecords().empty());
    EXPECT_EQ("ab", records.GetWordPartsRecords()["m"].GetParameter("parts"));
    EXPECT_TRUE(records.GetPendingLineSettingRecords().empty());
    EXPECT_TRUE(records.GetPendingWordPartsRecords().empty());
    // Clearing the replay records also drops the settings that EndPage confirmed.
    records.ClearReplayRecords();
    EXPECT_TRUE(records.GetProhibitRecords().empty());
    EXPECT_TRUE(records.GetWordPartsRecords().empty());
}

} // namespace
} // namespace velisto
