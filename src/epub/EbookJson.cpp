#include "epub/EbookJson.h"

namespace vexon {

CEbookJson::CEbookJson() = default;
CEbookJson::~CEbookJson() = default;

}  // namespace vexon
