// The texts of a run's transcript that every end-to-end test compares with.
#pragma once
#include <string>

namespace testtext {

inline const std::string kHeader =
    "\nVIRAZAP - Kill W95.CIH1.x and W95.CIHRemix virus\n"
    "Copyright (C) 2026 The VIRAZAP Project, Example City\n\n";

// "End of Scan", the totals and the closing lines.
inline std::string End(int scanned, int found, int cleaned = -1) {
    std::string t = "Scanning : End of Scan\n" + std::to_string(scanned) + " files scanned.\n" +
                    std::to_string(found) + " files were found infected.";
    if (cleaned >= 0) t += "\n" + std::to_string(cleaned) + " files were cleaned.";
    return t + "\n\nFor more information about our products visit our web site :\n"
               "https://virazap.example/\nEmail: support@virazap.example\n";
}

// The progress row of a file and the row of its find (and repair).
inline std::string Found(const std::string& shown, const std::string& after = "") {
    return "Scanning : " + shown + "\nFound strain of W95.CIH1.x !" + after + "\n";
}
inline std::string Opening(const std::string& shown) {
    return "Scanning : " + shown + "\nError opening " + shown + "\n";
}

}  // namespace testtext
