// The EXTH record codes that the MOBI reader and writers handle themselves (the codes of ordinary
// metadata keys are the book model's table, CMetaData::m_ExthKeys).
#pragma once

#include <cstdint>

namespace vexon {

constexpr int32_t kExthDatePublication = 106;
constexpr int32_t kExthKf8Record0 = 121;         // joined file: the record number of the KF8 record 0
constexpr int32_t kExthResourceCount = 125;      // resources of a joined file's KF7 part
constexpr int32_t kExthCoverLink = 129;          // "kindle:embed:" link of the cover
constexpr int32_t kExthResourceCount131 = 131;   // the same count again
constexpr int32_t kExthCover = 201;              // cover resource number
constexpr int32_t kExthThumb = 202;              // thumbnail resource number
constexpr int32_t kExthFakeCover = 203;
constexpr int32_t kExthCdeType = 501;
constexpr int32_t kExthTitle = 503;
// Producer values stamped into every part written.
constexpr int32_t kExthProducer = 0x01000001;
constexpr int32_t kExthProducerMaker = 0x01000003;
constexpr int32_t kExthProducerSite = 0x01000004;

}  // namespace vexon
