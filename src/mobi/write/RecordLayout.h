// What a markup writer tells the record-0 writer about the records it made for one part.
#pragma once

struct RecordLayout {
  int nFonts = 0;          // 1 when a font file was stored compressed
  int nSkelIndex = -1;     // first skeleton INDX record, counted from the part's first index record
  int nGuideIndex = -1;    // likewise for the guide index
  int nNcxIndex = -1;      // likewise for the NCX index
  int nResourceCount = 0;  // records in the converter's resource list
  int nFlowCount = 0;      // entries of the FDST record; 0 when the part has none
};
