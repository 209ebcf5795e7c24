# Start the long tests first (CTest runs higher COST first): with few processors a long test that
# starts last keeps the run going alone. Seconds of a run under load; names that no longer exist
# are passed over. Read by ctest after the discovered tests (TEST_INCLUDE_FILES).
foreach(entry
    "MobiMetaWriter.KillDuringRewriteLeavesOldOrNewBook 120"
    "Kf7Output.BooksReadBackWithTheirTextTocImagesAndLinks 300"
    "Kf8Writer.EpubBooksBecomeAzw3AndJoinedFilesWithTheirTextContentsAndLinks 200"
    "JobFiles.FullDiskGivesAFailureOrTheWholeBook 170"
    "EbookOpfCmd.BooksBecomeOpfFoldersThatReadBackWithTheirText 140"
    "ParseService.HandedOnTreesOfBooksEqualParsesOfTheirPages 130"
    "HtmlParseWorker.BooksWhosePagesCrashTheLibraryConvert 120"
    "MobiMetaWriter.ConsoleRewriteReadsBack 100"
    "EbookPdf.WritesBooksAsPdf 90"
    "JobFiles.UserFilesInTheWorkFolderStayAsTheyWere 85"
    "MobiOutputReaders.PublicationDateIsTheBooksOwnDate 85"
    "Epub3Reading.SampleBooksThroughEveryOutput 110"
    "Books/Epub3PageBooks.ReadAndConvertedWithCoverPicturesAndText/svg_spine 80"
    "Books/Epub3PageBooks.ReadAndConvertedWithCoverPicturesAndText/picture_spine 80"
    "Books/Epub3PageBooks.ReadAndConvertedWithCoverPicturesAndText/cover_property 80"
    "EbookEpubCmd.ConvertToHtmlFolderEveryLinkResolves 80"
    "EpubcheckAllInputs.DocumentFixtures 80"
    "EpubcheckAllInputs.MobiFamilyFixtures 80"
    "EbookEpubCmd.ConvertToTextKeepsAllTextInReadingOrder 77"
    "EbookHtmlzCmd.ConvertToTextAndRefusals 72"
    "EpubOutputFrom.EveryInputIsACheckedPackageWithTextLinksAndMetadata 200"
    "EpubOutput.LanguageAndVerticalOptions 67"
    "EbookEpubSetMeta.KilledRewriteLeavesOldOrNewBook 65"
    "Chunker.SkeletonAndChunksRebuildEveryFixtureChapter 63"
    "EbookEpubCmd.DamagedAndHostileArchives 61"
    "Kf8Writer.SampleBooksSurviveAWriteAndReadBack 60"
    "Kf8Writer.BigTableOfContentsBookSurvivesAWriteAndReadBack 60"
    "Kf8Writer.RoundTripsThroughEpubKeepTextContentsAndMetadata 60"
    "EpubcheckAllInputs.EpubFixtures 60"
    "EpubcheckAllInputs.RealWorldMarkupKeepsItsText 60"
    "JobFiles.OutputThatIsNoFileIsRefusedAndALinkIsReplaced 58"
    "EbookEpubSetMeta.OptionsAreWrittenAndTheRestKept 58"
    "EbookEpubCmd.DrmBooksAreRefusedWithoutOutput 56"
    "ResultCodePaths.EpubOptionsWhoseRewriteCannotBeWritten 55"
    "EpubOutput.CutOptionSplitsLargeChaptersAndKeepsLinksAndContents 55"
    "EbookEpubSetMeta.CoverAddedOrReplaced 54"
    "EbookEpubSetMeta.MetadataFileAndReferences 52"
    "HtmlSerialize.EveryFixtureEpubPageIsWrittenWellFormed 51"
    "EbookEpubSetMeta.RewriteOfEveryEpubFixtureAddsNoCheckerError 50"
    "EbookJsonCmd.ListingNamesTheMetadataAndEveryTextFile 43"
    "EbookOpfCmd.HeadingContentsOfSeveralPagesKeepTheirNesting 41")
  string(REPLACE " " ";" pair "${entry}")
  list(GET pair 0 name)
  list(GET pair 1 cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endforeach()
