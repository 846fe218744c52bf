/*
 * Checks how a certificate record and its storage kind are written to JSON and read back. Most
 * tests start from one filled-in record, write it, change one thing in the JSON and read it again,
 * so a failure points at that change. The failing cases also look at the message passed back
 * through the optional text argument, since it has to name the field or type at fault.
 */
#include <gtest/gtest.h>

#include "certificates/certificate_detail.hpp"

namespace brenik::certificates {
namespace {

using nlohmann::json;

CertificateDetail sample() {
    // create() supplies a new id, so two samples differ in that field; a test that compares
    // records must keep one and reuse it. The email is left unset.
    CertificateDetail detail = CertificateDetail::create();
    detail.first_name = "Zoé";
    detail.last_name = "Martin";
    detail.serial_number = "8f3a";
    detail.common_name = "Zoé Martin";
    detail.issuer_organization = "Org";
    detail.issuer_country = "FR";
    detail.issuer_name = "Root";
    detail.storage = StorageType::token("9d");
    return detail;
}

TEST(CertificateDetail, WritesAllTenKeysInRecordOrderWithNullEmail) {
    // The id is different on each run, so the comparison stops right after its opening quote.
    std::string text = certificate_detail_to_json(CertificateDetail::create()).dump();
    std::string expected_prefix =
        R"({"firstName":"","lastName":"","serialNumber":"","commonName":"","emailAddress":null,)"
        R"("issuerOrganization":"","issuerCountry":"","issuerName":"","storage":{"type":"unknown"},"id":")";
    EXPECT_EQ(text.substr(0, expected_prefix.size()), expected_prefix);
    EXPECT_EQ(certificate_detail_to_json(sample())["storage"].dump(), R"({"type":"token","slot":"9d"})");
}

// In the 36-character text form, index 14 holds the version digit and index 19 the variant, whose
// top bits 10 leave just 8, 9, a or b.
TEST(CertificateDetail, FreshIdsAreDistinctVersionFourUuids) {
    std::string a = CertificateDetail::create().id, b = CertificateDetail::create().id;
    EXPECT_NE(a, b);
    for (const std::string& id : {a, b}) {
        ASSERT_EQ(id.size(), 36u);
        EXPECT_EQ(id[8], '-');
        EXPECT_EQ(id[13], '-');
        EXPECT_EQ(id[18], '-');
        EXPECT_EQ(id[23], '-');
        EXPECT_EQ(id[14], '4');
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    }
}

TEST(CertificateDetail, RoundTripsAndAcceptsMissingOrNullEmailAndUnknownKeys) {
    CertificateDetail detail = sample();
    auto back = certificate_detail_from_json(json(certificate_detail_to_json(detail)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, detail);

    json object = json(certificate_detail_to_json(detail));
    object.erase("emailAddress");
    // An unknown key is added while the email is missing, so one read covers both tolerances.
    object["extra"] = {1, 2};
    auto without = certificate_detail_from_json(object);
    object["emailAddress"] = nullptr;
    auto with_null = certificate_detail_from_json(object);
    ASSERT_TRUE(without.ok() && with_null.ok());
    // Both objects carry the same id, so full equality shows that a missing email and a null one
    // read alike.
    EXPECT_EQ(*without, *with_null);
    EXPECT_FALSE(without->email_address.has_value());

    // A record may also arrive as a bare array of its ten values in writing order. The double
    // braces around type make an object with one key, not a nested list.
    json array = json::array({"a", "b", "01", "cn", "x@y.z", "o", "c", "i", {{"type", "keychain"}}, "id"});
    auto from_array = certificate_detail_from_json(array);
    ASSERT_TRUE(from_array.ok());
    EXPECT_EQ(from_array->email_address, std::optional<std::string>("x@y.z"));
    EXPECT_EQ(from_array->storage, StorageType::keychain());
}

TEST(CertificateDetail, ReadingFailures) {
    json good = json(certificate_detail_to_json(sample()));
    struct Case {
        const char* label;
        json value;
        const char* message_part;
    };
    std::vector<Case> cases;
    for (const char* key : {"serialNumber", "storage", "id"}) {
        // Each case copies the good record first, so exactly one thing is wrong with it.
        json missing = good;
        missing.erase(key);
        cases.push_back({key, missing, key});
    }
    json number = good;
    number["firstName"] = 5;
    cases.push_back({"number text", number, "firstName"});
    json null_text = good;
    null_text["lastName"] = nullptr;
    cases.push_back({"null text", null_text, "lastName"});
    json email_number = good;
    email_number["emailAddress"] = true;
    cases.push_back({"email bool", email_number, "emailAddress"});
    cases.push_back({"string record", json("x"), "struct CertificateDetail"});
    // One element where ten are needed: the message names the whole record type, not a field.
    cases.push_back({"short array", json::array({"a"}), "struct CertificateDetail"});
    json bad_storage = good;
    // The bare tag name is not accepted as a storage value; it must be an object or an array.
    bad_storage["storage"] = "keychain";
    cases.push_back({"storage string", bad_storage, "internally tagged enum StorageType"});
    for (const Case& c : cases) {
        std::string why;
        auto read = certificate_detail_from_json(c.value, &why);
        EXPECT_FALSE(read.ok()) << c.label;
        EXPECT_NE(why.find(c.message_part), std::string::npos) << c.label << ": " << why;
    }
}

TEST(StorageType, ReadsEitherKeyOrderAndRejectsBadTags) {
    struct Case {
        const char* text;
        bool ok;
        StorageType expected;
    };
    const Case cases[] = {
        {R"({"slot":"9c","type":"token"})", true, StorageType::token("9c")},
        {R"({"type":"token","slot":"zz"})", true, StorageType::token("zz")},
        {R"({"type":"keychain","slot":"9a"})", true, StorageType::keychain()},
        {R"({"type":"unknown"})", true, StorageType::unknown()},
        {R"(["token","9e"])", true, StorageType::token("9e")},
        {R"({"type":"Keychain"})", false, {}},
        {R"({"type":"token"})", false, {}},
        {R"({"type":"token","slot":9})", false, {}},
        {R"({"slot":"9a"})", false, {}},
        {R"("keychain")", false, {}},
        {R"(null)", false, {}},
    };
    for (const Case& c : cases) {
        auto read = storage_type_from_json(json::parse(c.text));
        EXPECT_EQ(read.ok(), c.ok) << c.text;
        // Reading the value needs a successful result, and the rejected rows carry a placeholder
        // as expected value.
        if (read.ok() && c.ok) {
            EXPECT_EQ(*read, c.expected) << c.text;
        }
    }
    std::string why;
    (void)storage_type_from_json(json::parse(R"({"type":"disk"})"), &why);
    EXPECT_NE(why.find("`token`, `keychain`, `unknown`"), std::string::npos) << why;
    // Here the keys come out sorted, slot before type, whereas the record writer above puts type
    // first.
    EXPECT_EQ(storage_type_to_value(StorageType::token("9a")).dump(), R"({"slot":"9a","type":"token"})");
}

}  // namespace
}  // namespace brenik::certificates
