// Path pieces as the vault names files. These follow component rules, not
// std::filesystem: trailing "/" and "." components are ignored ("a/b/" and
// "a/b/." name b), ".." and "/" have no file name, and the stem/extension split
// happens at the last dot unless that dot starts the name (".profile" has no
// extension; "a." has the stem "a" and an empty extension).
// Paths are byte strings (Linux); nothing here touches the file system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenik {

// Last component: "docs/report.pdf" -> "report.pdf", "a/b/" -> "b", "a/." -> "a";
// none for "", "/", "..", "a/.." .
std::optional<std::string> path_file_name(std::string_view path);

// File name without its last extension: "report.tar.gz" -> "report.tar",
// ".profile" -> ".profile", "notes" -> "notes", "a." -> "a"; none without a file name.
std::optional<std::string> path_file_stem(std::string_view path);

// Text after the last dot of the file name: "report.pdf" -> "pdf", "a." -> "";
// none for "notes", ".profile" or no file name.
std::optional<std::string> path_extension(std::string_view path);

// The path without its last component, as written: "docs/report.pdf" -> "docs",
// "report.pdf" -> "" (a bare name), "/a" -> "/", "a/b/" -> "a"; none for "/" and "".
std::optional<std::string> path_parent(std::string_view path);

// The output name a decryption takes from a header's stored fileName: the text
// after its last "/" (folders the header names are never used). None when that
// is empty, "." or "..", or holds a zero byte, so it can never leave the folder
// it is joined to; the caller picks its own fallback then.
std::optional<std::string> stored_name_final_component(std::string_view stored_name);

// True when the path holds a zero byte. The system reads a path only up to its first zero
// byte, so such a path would quietly name another file: callers treat it as naming none.
bool path_has_nul(std::string_view path);

// folder joined with name: an absolute name replaces the folder, an empty folder
// gives the name alone, one "/" between them otherwise.
std::string path_join(std::string_view folder, std::string_view name);

}  // namespace brenik
