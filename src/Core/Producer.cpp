/*
 * Builds the producer texts once and hands them out as key and value pairs.
 */
#include "Core/Producer.h"

#include "Core/Version.h"

namespace vexon {

namespace {

const char* const kSiteUrl = "https://zantor.example/vexon";

}  // namespace

const ProducerValues& GetProducerValues() {
  static const ProducerValues values = [] {
    ProducerValues v;
    // Set before producerName, which embeds it. personalName is left empty, yet ProducerItems
    // still lists it.
    v.siteUrl = kSiteUrl;
    v.producerName = std::string("Vexon v") + kVersion + "." + kBuildNo + " [ " + v.siteUrl + " ]";
    v.companyName = "Zantor";
    return v;
  }();
  return values;
}

std::vector<std::pair<std::string, std::string>> ProducerItems() {
  const ProducerValues& v = GetProducerValues();
  return {{kProducerNameKey, v.producerName},
          {kPersonalNameKey, v.personalName},
          {kCompanyNameKey, v.companyName},
          {kSiteUrlKey, v.siteUrl}};
}

}  // namespace vexon
