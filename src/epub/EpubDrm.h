// DRM detection for an opened EPUB archive: a sample of the text files and spine images decides
// whether the book looks encrypted; only then the archive's rights files name the scheme.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexon {

class CMetaData;
class CZip;

// 0 (no DRM found), a DRM code (Adobe, iBooks, NOOK, Kobo, unknown) or kErrHtmlListEmpty when no
// sampled text file or image could be read. The list paths of the book model are relative to its
// OPF folder when both flags are set, else to the archive root. Changes nothing.
int32_t CheckDRM(CZip& archive, const CMetaData& book, const std::vector<std::string>& spineImageEntries,
                 bool pathsOpfRelative, bool opfInFolder);

}  // namespace vexon
