// The Syzygy tables the tablebase tests probe, every 3- and 4-man WDL table
// and KBNvKN, are kept beside the repository in ../shared/syzygy (the build
// bakes that path in as BRIK_SYZYGY_TABLES); BRIK_SYZYGY_TABLES in the
// environment names another folder. Without them the tests that need them
// skip and say where they looked.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Why a test that needs the library skips in a build without it.
constexpr const char* NO_SYZYGY_LIBRARY =
    "this build has no Syzygy library (libfathom-dev was missing when it was configured, or BRIK_SYZYGY was OFF)";

inline std::string tables_folder() {
    const char* given = getenv("BRIK_SYZYGY_TABLES");
    return given && *given ? given : BRIK_SYZYGY_TABLES;
}

// Why a test that needs the tables skips: "" when the folder holds them (the
// tables the tests name stand for the set).
inline std::string tables_missing() {
    for (const char* table : {"KRvKR.rtbw", "KQvKR.rtbw", "KBNvKN.rtbw"})
        if (!std::filesystem::exists(std::filesystem::path(tables_folder()) / table))
            return "no Syzygy table " + std::string(table) + " in " + tables_folder() +
                   ": these tests need every 3- and 4-man WDL table and KBNvKN.rtbw there,"
                   " or in the folder that the environment variable BRIK_SYZYGY_TABLES names";
    return "";
}
