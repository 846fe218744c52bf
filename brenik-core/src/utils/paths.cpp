/*
 * Takes paths apart from the right: trailing separators and dots are trimmed, the last component
 * is classified, and the name, stem, extension and parent calls build on that result. The internal
 * helpers return views into their argument, while the public calls copy the text into strings of
 * their own.
 */
#include "utils/paths.hpp"

namespace brenik {
namespace {

enum class ComponentKind { None, Root, CurDir, ParentDir, Normal };

// The text is a view into the path examined. It and start are filled in only for Normal and
// ParentDir.
struct LastComponent {
    ComponentKind kind = ComponentKind::None;
    std::string_view text;
    std::size_t start = 0;  // where the component begins; what precedes it is the parent
};

bool has_root(std::string_view path) { return !path.empty() && path[0] == '/'; }

// A leading "." component is kept (it is "the current folder"), later ones are not.
bool leading_cur_dir(std::string_view path) {
    // The second byte must be a separator, so ".." and ".profile" do not count.
    return !has_root(path) && !path.empty() && path[0] == '.' && (path.size() == 1 || path[1] == '/');
}

// Length of the prefix that trimming must not eat: 1 for "/a" and "./a", 0 for "a". The two cases
// exclude each other, so it is never 2.
std::size_t body_start(std::string_view path) {
    return (has_root(path) ? 1 : 0) + (leading_cur_dir(path) ? 1 : 0);
}

// Drops trailing separators and "." components of the body.
std::string_view trim_right(std::string_view path) {
    const std::size_t start = body_start(path);
    while (path.size() > start) {
        std::string_view body = path.substr(start);
        const std::size_t slash = body.rfind('/');
        std::string_view comp = slash == std::string_view::npos ? body : body.substr(slash + 1);
        if (!comp.empty() && comp != ".") break;
        // The separator goes with its component, so each round removes at least one byte and the
        // loop ends. "a/b/./" becomes "a/b/.", then "a/b", where "b" stops it.
        path.remove_suffix(comp.size() + (slash == std::string_view::npos ? 0 : 1));
    }
    return path;
}

LastComponent last_component(std::string_view path) {
    LastComponent last;
    const std::size_t start = body_start(path);
    std::string_view trimmed = trim_right(path);
    if (trimmed.size() > start) {
        std::string_view body = trimmed.substr(start);
        const std::size_t slash = body.rfind('/');
        const std::size_t comp_start = slash == std::string_view::npos ? 0 : slash + 1;
        last.text = body.substr(comp_start);
        // Counted from the start of the whole path: 5 for "docs/report.pdf", and 1 + 1 = 2 for
        // "./a".
        last.start = start + comp_start;
        last.kind = last.text == ".." ? ComponentKind::ParentDir : ComponentKind::Normal;
        return last;
    }
    // Nothing but the prefix was left: "//" is Root, "./" is CurDir, and an empty path stays None.
    if (has_root(path)) {
        last.kind = ComponentKind::Root;
    } else if (leading_cur_dir(path)) {
        last.kind = ComponentKind::CurDir;
    }
    return last;
}

// Splits a file name at its last dot: {stem, extension}.
std::pair<std::string_view, std::optional<std::string_view>> split_at_dot(std::string_view name) {
    // The last dot is at index 1 here, so the split below would give "." and an empty extension.
    if (name == "..") return {name, std::nullopt};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string> path_file_name(std::string_view path) {
    const LastComponent last = last_component(path);
    if (last.kind != ComponentKind::Normal) return std::nullopt;
    return std::string(last.text);
}

std::optional<std::string> path_file_stem(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    return std::string(split_at_dot(*name).first);
}

std::optional<std::string> path_extension(std::string_view path) {
    auto name = path_file_name(path);
    if (!name) return std::nullopt;
    auto ext = split_at_dot(*name).second;
    if (!ext) return std::nullopt;
    return std::string(*ext);
}

std::optional<std::string> path_parent(std::string_view path) {
    const LastComponent last = last_component(path);
    switch (last.kind) {
        case ComponentKind::Normal:
        case ComponentKind::ParentDir:
            // The text before the component still ends in its separator: "docs/" is trimmed to
            // "docs", while "/" is kept as the root.
            return std::string(trim_right(path.substr(0, last.start)));
        case ComponentKind::CurDir:
            return std::string();
        default:
            return std::nullopt;
    }
}

// No trimming here, unlike path_file_name: "a/b/" gives none, not "b".
std::optional<std::string> stored_name_final_component(std::string_view stored_name) {
    const std::size_t slash = stored_name.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? stored_name : stored_name.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || path_has_nul(last)) {
        return std::nullopt;
    }
    return std::string(last);
}

bool path_has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::string path_join(std::string_view folder, std::string_view name) {
    // The check for an empty folder also keeps back() below from being called on an empty string.
    if (has_root(name) || folder.empty()) return std::string(name);
    std::string out(folder);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace brenik
