#include "certificates/pcsc_token_detector.hpp"

#include <PCSC/winscard.h>
#include <PCSC/wintypes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <optional>
#include <system_error>
#include <mutex>
#include <thread>

#include "utils/utf8.hpp"
#include "certificates/x509_reading.hpp"

namespace brenik::certificates {
namespace {

struct PivSlot {
    const char* name;
    const char* tag_hex;
};
constexpr std::array<PivSlot, 4> kPivSlots = {{
    {"9a", "5FC105"}, {"9c", "5FC10A"}, {"9d", "5FC10B"}, {"9e", "5FC101"}}};

const std::vector<std::uint8_t> kSelectPiv = {0x00, 0xA4, 0x04, 0x00, 0x0B, 0xA0, 0x00, 0x00,
                                              0x03, 0x08, 0x00, 0x00, 0x10, 0x00, 0x01, 0x00};
constexpr std::size_t kSelectReceiveSize = 256;
constexpr std::size_t kDataReceiveSize = 4096;
constexpr std::size_t kReaderNamesSize = 2048;
// A card that keeps answering 61xx must not hold the listing forever: a PIV data
// object is at most a few KiB, so 64 pieces or 64 KiB is far beyond any real one.
constexpr int kMaxGetResponses = 64;
constexpr std::size_t kMaxObjectSize = 65536;

// Closes a card connection, leaving the card as it is: this program verifies no
// PIN, and a reset would end another program's verified session.
class CardConnection {
public:
    CardConnection(SCARDCONTEXT context, const std::string& reader) {
        ok_ = SCardConnect(context, reader.c_str(), SCARD_SHARE_SHARED,
                           SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &protocol_) == SCARD_S_SUCCESS;
    }
    ~CardConnection() {
        if (ok_) SCardDisconnect(card_, SCARD_LEAVE_CARD);
    }
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;
    bool ok() const { return ok_; }

    Result<std::vector<std::uint8_t>> transmit(const std::vector<std::uint8_t>& command,
                                               std::size_t receive_size) {
        const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                      : protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                       : SCARD_PCI_RAW;
        std::vector<std::uint8_t> response(receive_size, 0);
        DWORD length = static_cast<DWORD>(receive_size);
        LONG status = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()),
                                    nullptr, response.data(), &length);
        if (status != SCARD_S_SUCCESS) return BrenikError::Kind::TokenCommandFailed;
        response.resize(length);
        return response;
    }

private:
    SCARDHANDLE card_ = 0;
    DWORD protocol_ = 0;
    bool ok_ = false;
};

Result<std::vector<std::uint8_t>> hex_bytes(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return BrenikError::Kind::TokenInvalidData;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return BrenikError::Kind::TokenInvalidData;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<TokenCertificateInfo> read_slot(CardConnection& card, const PivSlot& slot,
                                              const std::string& token_name) {
    auto tag = hex_bytes(slot.tag_hex);
    if (!tag) return std::nullopt;
    std::vector<std::uint8_t> get_data = {0x00, 0xCB, 0x3F, 0xFF,
                                          static_cast<std::uint8_t>(2 + tag->size()), 0x5C,
                                          static_cast<std::uint8_t>(tag->size())};
    get_data.insert(get_data.end(), tag->begin(), tag->end());
    get_data.push_back(0x00);

    auto first = card.transmit(get_data, kDataReceiveSize);
    if (!first) return std::nullopt;
    std::vector<std::uint8_t> buffer = std::move(*first);
    int responses = 0;
    while (buffer.size() >= 2 && buffer[buffer.size() - 2] == 0x61) {
        if (++responses > kMaxGetResponses || buffer.size() > kMaxObjectSize) return std::nullopt;
        auto more = card.transmit({0x00, 0xC0, 0x00, 0x00, buffer.back()}, kDataReceiveSize);
        if (!more) return std::nullopt;
        buffer.resize(buffer.size() - 2);
        buffer.insert(buffer.end(), more->begin(), more->end());
    }
    if (buffer.size() < 2 || buffer[buffer.size() - 2] != 0x90 || buffer.back() != 0x00) {
        return std::nullopt;
    }
    buffer.resize(buffer.size() - 2);

    auto der = find_certificate_in_object(buffer);
    if (!der) return std::nullopt;
    X509Ptr certificate = parse_certificate_der(*der);
    if (!certificate) return std::nullopt;
    TokenCertificateInfo info;
    info.serial_number = serial_number_text(certificate.get());
    info.common_name =
        last_name_attribute(X509_get_subject_name(certificate.get()), NID_commonName).value_or("");
    info.slot = slot.name;
    info.token_name = token_name;
    return info;
}

}  // namespace

std::string token_name_from_reader(const std::string& reader_name) {
    std::string lower = reader_name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lower.find("yubikey") != std::string::npos) return "YubiKey";
    if (lower.find("nitrokey") != std::string::npos) return "Nitrokey";
    if (lower.find("gemalto") != std::string::npos) return "Gemalto";

    std::vector<std::string> words;
    std::string current;
    for (std::size_t pos = 0; pos < reader_name.size();) {
        if (std::size_t n = unicode_whitespace_length(reader_name, pos)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
            pos += n;
        } else {
            current.push_back(reader_name[pos++]);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    if (words.empty()) return "";
    if (words.size() == 1) return words[0];
    return words[0] + " " + words[1];
}

std::optional<std::vector<std::uint8_t>> find_certificate_in_object(
    const std::vector<std::uint8_t>& object) {
    if (object.size() < 5) return std::nullopt;
    for (std::size_t i = 0; i + 5 <= object.size(); ++i) {
        if (object[i] != 0x30 || object[i + 1] != 0x82) continue;
        std::size_t length = static_cast<std::size_t>(object[i + 2]) << 8 | object[i + 3];
        if (i + 4 + length <= object.size()) {
            return std::vector<std::uint8_t>(object.begin() + static_cast<long>(i),
                                             object.begin() + static_cast<long>(i + 4 + length));
        }
    }
    return std::nullopt;
}

namespace {

// PC/SC calls wait for pcscd without any time limit: a daemon that is stopped, or a socket
// that accepts and never answers, blocks SCardEstablishContext, a transmit or the release
// forever, and the caller may be the window's main thread. So each call runs on a thread
// of its own and the caller waits at most the query limit. A call still blocked then is
// left to finish on its thread, and is counted until it does:
// - while a card query is left behind, later listings find no card at once rather than
//   wait again;
// - while an establishing call is, pcsc-lite holds its one process-wide lock, which every
//   other call needs, so no PC/SC call is started at all.
std::atomic<int> queries_left_behind{0};
std::atomic<int> establishing_left_behind{0};

template <typename T>
struct PcscCall {
    std::mutex mutex;
    std::condition_variable finished_signal;
    bool finished = false;
    bool left_behind = false;
    std::optional<T> result;
};

// The call's result, or none when it did not finish within `limit`; `when_late` then gets
// the result on the call's thread once PC/SC lets go (to release what it holds).
template <typename T>
std::optional<T> call_within(std::atomic<int>& left_behind, std::chrono::milliseconds limit,
                             std::function<T()> call, std::function<void(T&)> when_late) {
    auto shared = std::make_shared<PcscCall<T>>();
    try {
        std::thread([shared, &left_behind, call = std::move(call), when_late = std::move(when_late)] {
            T result = call();
            std::lock_guard lock(shared->mutex);
            shared->finished = true;
            if (shared->left_behind) {
                when_late(result);
                left_behind.fetch_sub(1);
                return;
            }
            shared->result = std::move(result);
            shared->finished_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to spare: as if nothing answered
    }
    std::unique_lock lock(shared->mutex);
    if (shared->finished_signal.wait_for(lock, limit, [&] { return shared->finished; })) {
        return std::move(shared->result);
    }
    shared->left_behind = true;
    left_behind.fetch_add(1);
    return std::nullopt;
}

struct Established {
    LONG status = SCARD_E_NO_SERVICE;
    SCARDCONTEXT context = 0;
};

}  // namespace

std::atomic<std::chrono::milliseconds::rep> PcscTokenDetector::query_limit_ms_{4000};

void PcscTokenDetector::set_query_limit(std::chrono::milliseconds limit) { query_limit_ms_ = limit.count(); }

Result<std::unique_ptr<PcscTokenDetector>> PcscTokenDetector::establish() {
    if (establishing_left_behind.load() > 0) return BrenikError::Kind::TokenPcscNotAvailable;
    auto established = call_within<Established>(
        establishing_left_behind, std::chrono::milliseconds(query_limit_ms_.load()),
        [] {
            Established out;
            out.status = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &out.context);
            return out;
        },
        [](Established& late) {
            if (late.status == SCARD_S_SUCCESS) SCardReleaseContext(late.context);
        });
    if (!established || established->status != SCARD_S_SUCCESS) return BrenikError::Kind::TokenPcscNotAvailable;
    return std::unique_ptr<PcscTokenDetector>(new PcscTokenDetector(established->context));
}

PcscTokenDetector::~PcscTokenDetector() {
    if (context_ == 0) return;
    const SCARDCONTEXT context = context_;
    if (establishing_left_behind.load() > 0) {
        // pcsc-lite's lock may be held for good: release on a thread that may wait for it.
        try {
            std::thread([context] { SCardReleaseContext(context); }).detach();
        } catch (const std::system_error&) {
        }
        return;
    }
    (void)call_within<LONG>(
        queries_left_behind, std::chrono::milliseconds(query_limit_ms_.load()), [context] { return SCardReleaseContext(context); },
        [](LONG&) {});
}

// The whole card query is one bounded call: a card or pcscd that never answers blocks a
// transmit for minutes. A card that did not answer in time counts as no card.
Result<std::vector<TokenCertificateInfo>> PcscTokenDetector::list_token_certificates() {
    if (context_ == 0 || queries_left_behind.load() > 0 || establishing_left_behind.load() > 0) {
        return std::vector<TokenCertificateInfo>();
    }
    using Listing = Result<std::vector<TokenCertificateInfo>>;
    const SCARDCONTEXT context = context_;
    auto listed = call_within<Listing>(
        queries_left_behind, std::chrono::milliseconds(query_limit_ms_.load()), [context] { return list_with_context(context); },
        [context](Listing&) { SCardReleaseContext(context); });
    if (listed) return std::move(*listed);
    context_ = 0;  // released by the query's thread when PC/SC lets go
    return std::vector<TokenCertificateInfo>();
}

Result<std::vector<TokenCertificateInfo>> PcscTokenDetector::list_with_context(long context) {
    std::vector<char> names(kReaderNamesSize, 0);
    DWORD length = static_cast<DWORD>(names.size());
    LONG status = SCardListReaders(context, nullptr, names.data(), &length);
    if (status == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return std::vector<TokenCertificateInfo>();
    if (status != SCARD_S_SUCCESS) return BrenikError::Kind::TokenPcscNotAvailable;

    // Names are read only within the bytes the service reported, so a list that
    // lacks its final terminator cannot run past the buffer.
    std::size_t filled = std::min<std::size_t>(length, names.size());
    std::vector<std::string> readers;
    for (std::size_t pos = 0; pos < filled && names[pos] != '\0';) {
        std::size_t size = ::strnlen(names.data() + pos, filled - pos);
        readers.emplace_back(names.data() + pos, size);
        pos += size + 1;
    }

    // First pass: readers that hold a card.
    std::vector<std::string> with_card;
    for (const std::string& reader : readers) {
        CardConnection probe(context, reader);
        if (probe.ok()) with_card.push_back(reader);
    }

    std::vector<TokenCertificateInfo> result;
    for (const std::string& reader : with_card) {
        CardConnection card(context, reader);
        if (!card.ok()) continue;
        auto selected = card.transmit(kSelectPiv, kSelectReceiveSize);
        if (!selected || selected->size() < 2 || (*selected)[selected->size() - 2] != 0x90 ||
            selected->back() != 0x00) {
            continue;
        }
        std::string token_name = token_name_from_reader(lossy_utf8(reader));
        for (const PivSlot& slot : kPivSlots) {
            if (auto info = read_slot(card, slot, token_name)) result.push_back(std::move(*info));
        }
    }
    return result;
}

}  // namespace brenik::certificates
