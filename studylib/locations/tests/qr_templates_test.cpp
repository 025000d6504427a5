// The network client without a network: settings, result records, query
// templates (built-in and from files), override keys and the checks that
// come before any association.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include "BrondiException.h"
#include "DimseStatusText.h"
#include "SDQueryRetrieve.h"
#include "support/qr_test_support.h"

namespace {

// Runs work, expects the library's exception and returns its levels, oldest first.
template <class Work>
std::vector<std::string> ExpectThrows(Work work, std::vector<std::string> *categories = nullptr)
{
    // The library throws CBrondiException by pointer, so the handler owns it: the texts are copied
    // into strings first, then Delete() releases it. An exception of another type is not caught
    // here and goes on to the test framework.
    try {
        work();
    } catch (CBrondiException *e) {
        std::vector<std::string> messages;
        // Messages and categories are filled in step, so index i of both describes the same level.
        // Categories are appended, so the caller passes an empty vector.
        for (int i = 0; i < e->GetMessageList().GetSize(); ++i) {
            messages.push_back(e->GetMessageList()[i].str());
            if (categories)
                categories->push_back(e->GetCategoryList()[i].str());
        }
        e->Delete();
        return messages;
    }
    // Reached only when work returned normally. The failure is recorded but the test goes on, so
    // callers assert the size of the returned list before they index it.
    ADD_FAILURE() << "no exception";
    return {};
}

// Gives each element's tag as "gggg,eeee" in lower-case hex, in data set order. The const_cast is
// there because getElement is not a const method; nothing is changed.
std::vector<std::string> Tags(const DcmDataset &ds)
{
    std::vector<std::string> tags;
    for (unsigned long i = 0; i < ds.card(); ++i) {
        DcmElement *e = const_cast<DcmDataset &>(ds).getElement(i);
        char text[16];
        std::snprintf(text, sizeof text, "%04x,%04x", e->getGTag(), e->getETag());
        tags.push_back(text);
    }
    return tags;
}

// Tells a key that is missing from a key that is present without a value: the first gives
// "<absent>", the second "". A null data set also counts as absent, so a getter's result can be
// passed straight in.
std::string Value(const DcmDataset *ds, const DcmTagKey &key)
{
    OFString v;
    if (!ds || const_cast<DcmDataset *>(ds)->findAndGetOFStringArray(key, v).bad())
        return "<absent>";
    return v.c_str();
}

TEST(QRClientSettings, NewClientDefaultsAndPeerRules)
{
    CSDQueryRetrieve client;
    EXPECT_EQ(client.GetPeerAETitle(), "ANY-SCP");
    EXPECT_EQ(client.GetOwnAETitle(), "BRONDI");
    EXPECT_EQ(client.GetPeerPort(), 104);
    EXPECT_TRUE(client.IsPatientRoot());
    EXPECT_EQ(client.GetFindSOPClass(), "1.2.840.10008.5.1.4.1.2.1.1");
    EXPECT_EQ(client.GetTimeout(), 30);

    // An empty host is refused with 1, and 0 means accepted. Ports 0 and 1 are accepted as well
    // but read back as 104, while 11112 is kept as given.
    EXPECT_EQ(client.SetPeer("", 2000), 1);
    EXPECT_EQ(client.GetPeerHost(), "");
    EXPECT_EQ(client.SetPeer("node.example", 0), 0);
    EXPECT_EQ(client.GetPeerPort(), 104);
    EXPECT_EQ(client.SetPeer("other", 1), 0);
    EXPECT_EQ(client.GetPeerPort(), 104);
    EXPECT_EQ(client.SetPeer("other", 11112), 0);
    EXPECT_EQ(client.GetPeerHost(), "other");
    EXPECT_EQ(client.GetPeerPort(), 11112);
    // Empty titles must read back as the defaults. No other title was set before, so this does not
    // tell whether the old value is kept or the default is put back.
    client.SetPeerAETitle("");
    client.SetOwnAETitle("");
    EXPECT_EQ(client.GetPeerAETitle(), "ANY-SCP");
    EXPECT_EQ(client.GetOwnAETitle(), "BRONDI");

    // One switch moves all three classes together: the last number stays 1, 2 or 3 for find, move
    // and get, and the number before it goes from 1 (patient root) to 2 (study root).
    client.SetQueryRoot(false);
    EXPECT_EQ(client.GetFindSOPClass(), "1.2.840.10008.5.1.4.1.2.2.1");
    EXPECT_EQ(client.GetMoveSOPClass(), "1.2.840.10008.5.1.4.1.2.2.2");
    EXPECT_EQ(client.GetGetSOPClass(), "1.2.840.10008.5.1.4.1.2.2.3");
}

TEST(QRClientSettings, TemplateFolderGetsOneSeparator)
{
    // The folder must end in a separator because the template's file name is joined to it. A
    // closing slash or backslash is left alone, "/tmp/t" gains a slash, and an empty setting gives
    // the fixed folder name.
    struct Case {
        const char *set;
        const char *folder;
    } cases[] = {{"", "BOGUS_PATH/"}, {"/tmp/t", "/tmp/t/"}, {"/tmp/t/", "/tmp/t/"}, {"C:\\tpl\\", "C:\\tpl\\"}};
    for (const Case &c : cases) {
        // A new client for each case, so no folder carries over from the case before.
        CSDQueryRetrieve client;
        client.SetTemplateFolder(c.set);
        EXPECT_EQ(client.GetTemplateFolder(), c.folder) << c.set;
    }
}

TEST(QRResultTree, EmptyListsAndOwnership)
{
    // With nothing in the list, index 0 is already out of range. It and the negative index must
    // give a null pointer and not touch the list.
    CQRStudy study;
    EXPECT_EQ(study.GetSeriesCount(), 0);
    EXPECT_EQ(study.GetSeries(0), nullptr);
    EXPECT_EQ(study.GetSeries(-1), nullptr);

    // Two studies of three series each: clearing the patient frees all of
    // them (the sanitizer build reports anything left behind).
    CQRPatient patient;
    for (int s = 0; s < 2; ++s) {
        // A CQRStudy's Series list takes CQRImage records directly. The tree with a real series
        // level is the CQRSrStudy one built at the end of this test.
        auto *st = new CQRStudy;
        for (int k = 0; k < 3; ++k)
            st->Series.Append(new CQRImage);
        patient.Studies.Append(st);
    }
    EXPECT_EQ(patient.GetStudyCount(), 2);
    EXPECT_EQ(patient.GetStudy(1)->GetSeriesCount(), 3);
    // Index 2 with two studies is the first one past the end.
    EXPECT_EQ(patient.GetStudy(2), nullptr);
    patient.ClearStudies();
    EXPECT_EQ(patient.GetStudyCount(), 0);

    // Nothing here deletes the series or its image, and ClearStudies has no part in it: both have
    // to go when sr leaves scope.
    CQRSrStudy sr;
    auto *series = new CQRSeries;
    series->Images.Append(new CQRImage);
    sr.Series.Append(series);
    EXPECT_EQ(sr.GetSeries(0)->GetImageCount(), 1);
}

TEST(QRTemplates, BuiltInTablesInOrder)
{
    CSDQueryRetrieve client;
    // The whole tag list is compared, so a key added to a table fails the test just as a dropped
    // one does.
    struct Case {
        const char *name;
        std::vector<std::string> tags;
    } cases[] = {
        {"ptRoot_int", {"0008,0052", "0010,0010", "0010,0020", "0020,1200", "0020,1202", "0020,1204"}},
        {"srImg_int", {"0008,0018", "0008,0052", "0020,0013", "0054,0400"}},
        {"srStdyMove_int", {"0008,0052", "0020,000d"}},
        {"moveImage_int", {"0008,0052", "0020,000d", "0020,000e", "0020,0013"}},
    };
    for (const Case &c : cases) {
        // GetTemplate hands over a new data set that the caller must delete, hence the smart
        // pointers and the plain deletes in these tests.
        std::unique_ptr<DcmDataset> ds(client.GetTemplate(c.name));
        // DCMTK keeps a data set sorted by tag; the table rows are in tag order.
        EXPECT_EQ(Tags(*ds), c.tags) << c.name;
    }
    // The level key carries a fixed value. The name key is there but empty, which in a DICOM query
    // asks for the value back without restricting the match.
    std::unique_ptr<DcmDataset> patient(client.GetTemplate("ptRoot_int"));
    EXPECT_EQ(Value(patient.get(), DCM_QueryRetrieveLevel), "PATIENT");
    EXPECT_EQ(Value(patient.get(), DCM_PatientName), "");
    std::unique_ptr<DcmDataset> series(client.GetTemplate("allImg_int"));
    EXPECT_EQ(series->card(), 16UL);
    EXPECT_EQ(Value(series.get(), DCM_QueryRetrieveLevel), "SERIES");
    // Each listed name must build, since an unknown one throws and would fail the test.
    for (const std::string &name : CSDQueryRetrieve::TemplateNames())
        delete client.GetTemplate(name.c_str());
    EXPECT_EQ(CSDQueryRetrieve::TemplateNames().size(), 9U);
}

TEST(QRTemplates, UnknownNameThrows)
{
    CSDQueryRetrieve client;
    std::vector<std::string> categories;
    // The delete runs only if the call returns after all, so a failing test does not leak the data
    // set too.
    const auto messages = ExpectThrows([&] { delete client.GetTemplate("nothing_int"); }, &categories);
    ASSERT_EQ(messages.size(), 1U);
    EXPECT_EQ(messages[0], "Requested template [nothing_int] not found.");
    EXPECT_EQ(categories[0], "Building query");
}

TEST(QRTemplates, FileReplacesBuiltInKeysAndBadFilesFallBack)
{
    qrtest::TempDir dir;
    // A template file is looked up as the folder, the template name and ".dcm".
    ASSERT_TRUE(qrtest::WriteDicom(dir.path() + "/ptRoot_int.dcm", {{"0010,0010", ""}, {"0010,0030", "19700101"}}));
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // client looks for it.
    std::ofstream(dir.path() + "/ptStdy_int.dcm") << "not a DICOM file";
    CSDQueryRetrieve client;
    client.SetTemplateFolder(dir.path().c_str());

    std::unique_ptr<DcmDataset> patient(client.GetTemplate("ptRoot_int"));
    // The file's data set: its SOP class (written by the file maker) and the two keys.
    std::vector<std::string> tags = Tags(*patient);
    // Both tags are in the built-in ptRoot_int table. Their absence shows that the file's keys are
    // used alone and not merged with the table, even for the query level.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "0010,0020"), 0);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), "0008,0052"), 0);
    EXPECT_EQ(Value(patient.get(), DCM_PatientBirthDate), "19700101");
    EXPECT_EQ(Value(patient.get(), DCM_PatientName), "");

    // The unreadable file raises no exception: the built-in study table with its 12 keys comes
    // back instead.
    std::unique_ptr<DcmDataset> study(client.GetTemplate("ptStdy_int"));
    EXPECT_EQ(Value(study.get(), DCM_QueryRetrieveLevel), "STUDY");
    EXPECT_EQ(study->card(), 12UL);
}

TEST(QRTemplates, CheckTemplatesNamesEveryFailingTemplate)
{
    qrtest::TempDir dir;
    CSDQueryRetrieve client;
    client.SetTemplateFolder(dir.path().c_str());
    // The folder is still empty here, so the built-in tables are what gets checked, and they must
    // pass.
    EXPECT_NO_THROW(client.CheckTemplates());

    // A private tag is not in the data dictionary: such a template cannot be built.
    for (const char *name : {"ptRoot_int", "srImg_int"}) {
        DcmFileFormat file;
        file.getDataset()->putAndInsertString(DCM_QueryRetrieveLevel, "PATIENT");
        // The value representation is given by hand because the dictionary has none for this tag.
        // Saving with explicit representation keeps it in the file.
        file.getDataset()->putAndInsertString(DcmTag(0x0009, 0x1001, EVR_LO), "x");
        ASSERT_TRUE(file.saveFile((dir.path() + "/" + name + ".dcm").c_str(), EXS_LittleEndianExplicit).good());
    }
    std::vector<std::string> categories;
    const auto messages = ExpectThrows([&] { client.CheckTemplates(); }, &categories);
    // Two failing templates give two levels, and the summary adds the third. The check therefore
    // goes on after the first failure.
    ASSERT_EQ(messages.size(), 3U);
    EXPECT_EQ(messages[0], "GetTemplate error for ptRoot_int");
    // For a failing template the message names the template and the category holds the cause.
    EXPECT_EQ(categories[0], "Can't create template tag [0009,1001]");
    EXPECT_EQ(messages[1], "GetTemplate error for srImg_int");
    // The folder, with its added slash, stands only before the first name. Each later name gets a
    // line of its own, indented by four spaces.
    EXPECT_EQ(messages[2], "Problem with:\r\n    [" + dir.path() + "/] ptRoot_int\r\n    srImg_int");
    EXPECT_EQ(categories[2], "Verify DICOM query templates");
}

TEST(QROverrideKeys, WildcardRulesAndReplacement)
{
    // With the wildcard flag a star is added at the end unless the value already holds one,
    // wherever it stands: "Smith" becomes "Smith*" but "Sm*th" stays. An empty value becomes "*"
    // with the flag and stays empty without it.
    struct Case {
        const char *value;
        bool wildcard;
        const char *sent;
    } cases[] = {{"Smith", true, "Smith*"}, {"Sm*th", true, "Sm*th"}, {"*", true, "*"},
                 {"", true, "*"},           {"", false, ""},          {"12", false, "12"}};
    for (const Case &c : cases) {
        CSDQueryRetrieve client;
        client.AddOverrideKey(0x0010, 0x0010, c.value, c.wildcard);
        EXPECT_EQ(Value(client.GetOverrideKeys(), DCM_PatientName), c.sent) << c.value << " " << c.wildcard;
    }

    CSDQueryRetrieve client;
    // Setting the same tag twice must leave one element with the later value.
    client.AddOverrideKey(0x0010, 0x0020, std::string("first"), false);
    client.AddOverrideKey(0x0010, 0x0020, std::string("second"), false);
    EXPECT_EQ(Value(client.GetOverrideKeys(), DCM_PatientID), "second");
    EXPECT_EQ(client.GetOverrideKeys()->card(), 1UL);

    std::unique_ptr<DcmDataset> query(client.GetTemplate("ptRoot_int"));
    const unsigned long before = query->card();
    // PatientID is already in the template, so applying the override has to replace its value and
    // leave the number of keys as it was.
    CSDQueryRetrieve::ApplyOverrideKeys(query.get(), const_cast<DcmDataset *>(client.GetOverrideKeys()));
    EXPECT_EQ(query->card(), before);
    EXPECT_EQ(Value(query.get(), DCM_PatientID), "second");
    EXPECT_EQ(client.GetOverrideKeys()->card(), 1UL);  // the set itself is unchanged

    std::vector<std::string> categories;
    const auto messages = ExpectThrows([&] { client.AddOverrideKey(0x0009, 0x1001, "x", false); }, &categories);
    ASSERT_EQ(messages.size(), 1U);
    // This message prints the tag in decimal, padded to four places: 0x0009 becomes three spaces
    // and a 9, 0x1001 becomes 4097. The template check prints the same tag in hex.
    EXPECT_EQ(messages[0], "Can't create overide key [   9,4097]");
    EXPECT_EQ(categories[0], "Generating Query");
}

TEST(QRRequests, ModelAndArgumentChecksComeBeforeTheNetwork)
{
    CSDQueryRetrieve client;  // no peer: any network use would fail differently
    float seconds = -1;
    // A new client is in patient root, where this request is not allowed. The null argument is not
    // what gets reported, so the model is checked first.
    EXPECT_EQ(ExpectThrows([&] { client.ReqsrStdyList(nullptr, seconds); }),
              std::vector<std::string>{"Function not valid for Patient root information model"});
    EXPECT_EQ(ExpectThrows([&] { client.Req_srImgList(nullptr, seconds); }),
              std::vector<std::string>{"Null series object passed"});
    EXPECT_EQ(ExpectThrows([&] { client.Req_srSeriesList(nullptr, seconds); }),
              std::vector<std::string>{"Null study object passed"});
    // From here the model is study root, and the patient requests are the ones refused.
    client.SetQueryRoot(false);
    EXPECT_EQ(ExpectThrows([&] { client.ReqPtList(nullptr, nullptr, seconds); }),
              std::vector<std::string>{"Function not valid for Study root information model"});
    CQRPatient patient;
    EXPECT_EQ(ExpectThrows([&] { client.ReqStdyList(&patient, seconds); }),
              std::vector<std::string>{"Function not valid for Study root information model"});
    // The refused requests must leave no keys and no results behind in the client.
    EXPECT_EQ(client.GetOverrideKeys(), nullptr);
    EXPECT_EQ(client.GetPatient(0), nullptr);
    EXPECT_EQ(client.GetSrStudyCount(), 0);
}

// A refused move or find says what its status means, in DCMTK's words split
// for reading; success and statuses DCMTK has no name for add nothing.
TEST(QRStatusText, MeaningsOfMoveAndFindStatuses)
{
    // Move and find are looked up separately: 0xA701 has a meaning only for a move and 0xA700 only
    // for a find. 0xC123 stands for the range 0xC000 to 0xCFFF, which shares one meaning.
    struct Case {
        std::uint16_t status;
        const char *move, *find;
    } cases[] = {
        {0x0000, "", ""},
        {0xA801, "Refused: Move Destination Unknown", ""},
        {0xA701, "Refused: Out Of Resources Number Of Matches", ""},
        {0xA700, "", "Refused: Out Of Resources"},
        {0xB000, "Warning: Sub Operations Complete One Or More Failures", ""},
        {0xA900, "Error: Data Set Does Not Match SOP Class", "Error: Data Set Does Not Match SOP Class"},
        {0xC123, "Failed: Unable To Process", "Failed: Unable To Process"},
        {0x0122, "Refused: SOP Class Not Supported", "Refused: SOP Class Not Supported"},
        {0xFE00, "Cancel: Sub Operations Terminated Due To Cancel Indication",
         "Cancel: Matching Terminated Due To Cancel Request"},
        {0x1234, "", ""},
    };
    for (const Case &c : cases) {
        // The trace shows the status in decimal, so a failure for 0xA801 is labelled 43009.
        SCOPED_TRACE(c.status);
        EXPECT_EQ(MoveStatusMeaning(c.status), c.move);
        EXPECT_EQ(FindStatusMeaning(c.status), c.find);
    }
    // A run of capitals stays together and an existing space is not doubled. In "XMLFile" the
    // split falls before the capital that starts a lower-case word.
    EXPECT_EQ(SpacedStatusName("Refused: AB"), "Refused: AB");
    EXPECT_EQ(SpacedStatusName("XMLFile"), "XML File");
    EXPECT_EQ(SpacedStatusName(""), "");
}

}  // namespace
