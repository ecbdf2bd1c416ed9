/*
 * Gives the updater its message texts as constants that all includers share as one definition.
 * Some are whole sentences, some end in a space and take a value straight after it, and the last
 * group holds reasons that follow another text. The manifest reader and the installer put their
 * errors together from these.
 */
#pragma once

// The updater's texts as the page receives them, plain English like the other plugins' texts. A text
// that takes a reason is joined to it as "text: reason".

#include <string_view>

namespace cairn::updater {

// Settings of the build.
inline constexpr std::string_view kUpdaterNoServerText = "this build does not update itself: it has no update server";
inline constexpr std::string_view kUpdaterNoKeyText = "this build cannot verify updates: it has no update key";
inline constexpr std::string_view kUpdaterBadKeyText = "this build's update key is not valid";
inline constexpr std::string_view kUpdaterBadVersionText = "this build's version is not valid";

// Checking.
inline constexpr std::string_view kUpdaterServerAddressText = "the update server's address is refused";
inline constexpr std::string_view kUpdaterUnreachableText = "could not reach the update server";
// Ends in a space, so a value can be appended with no separator.
inline constexpr std::string_view kUpdaterServerStatusText = "the update server answered with status ";
// read_update_manifest joins its reason to this, for example "invalid version `1.2`" when a number
// is left out.
inline constexpr std::string_view kUpdaterBadManifestText = "the update server's manifest is not valid";
// The target follows directly, as in "no package for linux-x86_64", so the space at the end must
// stay.
inline constexpr std::string_view kUpdaterNoPackageForText = "the update server offers no package for ";

// Downloading.
inline constexpr std::string_view kUpdaterUnknownUpdateText =
    "no update with this id was found; check for updates again";
inline constexpr std::string_view kUpdaterPackageAddressText = "the update package's address is refused";
inline constexpr std::string_view kUpdaterDownloadFailedText = "could not download the update package";
inline constexpr std::string_view kUpdaterPackageStatusText =
    "the update server answered the package download with status ";
inline constexpr std::string_view kUpdaterPackageTooLargeText = "the update package is larger than ";
inline constexpr std::string_view kUpdaterBadSignatureText =
    "the update package is refused, its signature is not valid";
inline constexpr std::string_view kUpdaterNotProgramText = "the update package is refused, it is not a Linux program";

// Installing.
inline constexpr std::string_view kUpdaterNotDownloadedText = "the update has not been downloaded yet";
// install_program_file returns this before it writes anything, with the folder and the system's
// reason after it. The space closing the first literal keeps the joined halves apart.
inline constexpr std::string_view kUpdaterFolderNotWritableText =
    "the update cannot be installed, because the application's folder is not writable; install the new version "
    "the way this copy was installed";
// Covers an unknown program path and a temporary file that cannot be created, written, given its
// mode or committed.
inline constexpr std::string_view kUpdaterInstallFailedText = "could not install the update";

// Reasons a key or a signature is not valid.
inline constexpr std::string_view kUpdaterKeyFormText =
    "it is not a public-key file with an Ed25519 key on its second line";
inline constexpr std::string_view kUpdaterSignatureFormText =
    "it is not a signature file of a signature line and a trusted comment with its own signature";
// Begins with "it" like its neighbours, to read on after the colon of a text such as
// kUpdaterBadSignatureText.
inline constexpr std::string_view kUpdaterOtherKeyText = "it was made with another key than the one this build trusts";
inline constexpr std::string_view kUpdaterPackageMismatchText = "it does not match the package";
inline constexpr std::string_view kUpdaterCommentMismatchText = "its trusted comment does not match its signature";

}  // namespace cairn::updater
