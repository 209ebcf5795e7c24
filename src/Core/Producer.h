// Producer values: the texts the engine stamps into what it writes (EPUB contributor items, the plain
// text header, MOBI EXTH items).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vexon {

// Item keys of the four values, in the order they are added to a book model.
inline constexpr const char* kProducerNameKey = "contributor_VexonProducerName";
inline constexpr const char* kPersonalNameKey = "contributor_VexonPersonalName";
inline constexpr const char* kCompanyNameKey = "contributor_VexonCompanyName";
inline constexpr const char* kSiteUrlKey = "contributor_VexonSiteURL";

struct ProducerValues {
  std::string producerName;  // "Vexon v0.9.11.728 [ " + site + " ]"
  std::string personalName;  // empty by default
  std::string companyName;   // "Zantor"
  std::string siteUrl;       // the producer's web address
};

// The engine's producer values (built-in defaults).
const ProducerValues& GetProducerValues();

// (item key, value) pairs in table order: producer name, personal name, company name, site.
std::vector<std::pair<std::string, std::string>> ProducerItems();

}  // namespace vexon
