// Secret: buffers are wiped before they go back to the allocator. The global allocation
// functions of this test program are replaced so that a test can look at one buffer at
// the moment it is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "utils/json_wipe.hpp"
#include "utils/secret.hpp"

namespace {

const void* watched_block = nullptr;
std::size_t watched_size = 0;
bool watched_was_wiped = false;
bool watched_was_freed = false;

void note_free(void* p) {
    if (p == nullptr || p != watched_block) return;
    watched_was_freed = true;
    watched_was_wiped = true;
    for (std::size_t i = 0; i < watched_size; ++i) {
        if (static_cast<const unsigned char*>(p)[i] != 0) watched_was_wiped = false;
    }
    watched_block = nullptr;
}

void watch(const void* block, std::size_t size) {
    watched_block = block;
    watched_size = size;
    watched_was_wiped = false;
    watched_was_freed = false;
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    note_free(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    note_free(p);
    std::free(p);
}

using brenik::Secret;

TEST(SecretTest, BuffersAreWipedWhenGrowingAndWhenDestroyed) {
    {
        Secret secret;
        secret.reserve(8);
        for (char c : std::string("12345678")) secret.push_back(static_cast<std::uint8_t>(c));
        watch(secret.data(), 8);
        secret.push_back('9');  // outgrows the reserved room: the old buffer is freed
        EXPECT_TRUE(watched_was_freed);
        EXPECT_TRUE(watched_was_wiped);
        EXPECT_EQ(secret.text(), "123456789");
        watch(secret.data(), secret.size());
    }
    EXPECT_TRUE(watched_was_freed);
    EXPECT_TRUE(watched_was_wiped);

    Secret key = Secret::from_text("a key of thirty-two bytes, here!");
    watch(key.data(), key.size());
    key.clear();
    EXPECT_TRUE(watched_was_wiped);
    EXPECT_TRUE(key.empty());

    std::string text = "a password longer than the small-string room";
    watch(nullptr, 0);
    brenik::wipe_text(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(text.data()[0], '\0');
    for (std::size_t i = 0; i < text.capacity(); ++i) ASSERT_EQ(text.data()[i], '\0') << i;
}

TEST(SecretTest, MovesCopiesAndComparisons) {
    Secret original = Secret::from_text("pw");
    Secret copied = original.copy();
    copied.pop_back();
    EXPECT_EQ(original.text(), "pw");
    EXPECT_EQ(copied.text(), "p");
    Secret moved = std::move(original);
    EXPECT_EQ(moved.text(), "pw");
    EXPECT_TRUE(moved == Secret::from_text("pw"));
    EXPECT_FALSE(moved == Secret::from_text("pW"));
    EXPECT_FALSE(moved.equals(brenik::as_bytes("pw ")));
    EXPECT_TRUE(Secret().equals({}));
    EXPECT_EQ(Secret(32).size(), 32u);
}

// A call's arguments are taken into a WipedJson only on purpose: an lvalue given where one is
// expected (a call record built from a variable) must not compile into a silent copy that
// leaves the caller's passwords unwiped.
static_assert(!std::is_convertible_v<nlohmann::json&, brenik::WipedJson<nlohmann::json>>);
static_assert(!std::is_convertible_v<nlohmann::json&&, brenik::WipedJson<nlohmann::json>>);
static_assert(std::is_constructible_v<brenik::WipedJson<nlohmann::json>, nlohmann::json&&>);

TEST(WipedJsonTest, TextsAreWipedWhenFreedAndWhenReplaced) {
    const std::string password(64, 'p');  // longer than any short-string buffer
    nlohmann::json args{{"password", password}, {"nested", {{"list", {password}}}}};
    auto wiped = std::make_unique<brenik::WipedJson<nlohmann::json>>(std::move(args));
    watch((**wiped)["nested"]["list"][0].get_ref<std::string&>().data(), password.size());
    wiped.reset();
    EXPECT_TRUE(watched_was_freed);
    EXPECT_TRUE(watched_was_wiped);

    brenik::WipedJson<nlohmann::json> kept(nlohmann::json{{"password", password}});
    watch((*kept)["password"].get_ref<std::string&>().data(), password.size());
    kept = brenik::WipedJson<nlohmann::json>(nlohmann::json::object());
    EXPECT_TRUE(watched_was_freed);
    EXPECT_TRUE(watched_was_wiped);
}
