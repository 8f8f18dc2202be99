# The tests that run on Linux only, each with its reason: the Windows build leaves them out.
#   tevra_linux_only(<tests/…/file.cpp> <reason>)      a source whose every case needs Linux
#   tevra_linux_only(<program>:<gtest pattern> <reason>) cases of a program (Suite.Case, * allowed)
# The list is written to linux-only-tests.txt in the Windows build folder.
function(tevra_linux_only what reason)
  set_property(GLOBAL APPEND PROPERTY TEVRA_LINUX_ONLY "${what}")
  set_property(GLOBAL APPEND_STRING PROPERTY TEVRA_LINUX_ONLY_TEXT "${what}\n    ${reason}\n")
endfunction()

function(tevra_write_linux_only)
  get_property(text GLOBAL PROPERTY TEVRA_LINUX_ONLY_TEXT)
  file(WRITE ${CMAKE_BINARY_DIR}/linux-only-tests.txt "${text}")
endfunction()
if(WIN32)
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tevra_write_linux_only)
endif()

# Every entry names something, on both systems: a source that is there, or cases that a test
# program's sources declare. An entry left behind by a renamed case would otherwise leave the
# case itself running under Wine without a word.
function(tevra_check_linux_only)
  get_property(entries GLOBAL PROPERTY TEVRA_LINUX_ONLY)
  get_property(programs GLOBAL PROPERTY TEVRA_TEST_PROGRAMS)
  set(stale)
  foreach(what IN LISTS entries)
    if(what MATCHES "^(test_[A-Za-z0-9_]+):([A-Za-z0-9_*]+)[.]([A-Za-z0-9_*]+)$")
      set(program ${CMAKE_MATCH_1})
      string(REPLACE "*" "[A-Za-z0-9_]*" suite "${CMAKE_MATCH_2}")
      string(REPLACE "*" "[A-Za-z0-9_]*" case "${CMAKE_MATCH_3}")
      set(found FALSE)
      if(program IN_LIST programs)
        get_property(sources GLOBAL PROPERTY TEVRA_TEST_SOURCES_${program})
        foreach(source IN LISTS sources)
          file(READ ${source} text)
          if(text MATCHES "TEST(_F|_P)?\\([ \t\r\n]*${suite}[ \t\r\n]*,[ \t\r\n]*${case}[ \t\r\n]*\\)")
            set(found TRUE)
            break()
          endif()
        endforeach()
      endif()
    elseif(what MATCHES ":")
      set(found FALSE)
    else()
      set(found FALSE)
      if(EXISTS ${PROJECT_SOURCE_DIR}/${what})
        set(found TRUE)
      endif()
    endif()
    if(NOT found)
      list(APPEND stale "${what}")
    endif()
  endforeach()
  if(stale)
    list(JOIN stale "\n  " stale)
    message(FATAL_ERROR "tests/linux_only.cmake names what no test is:\n  ${stale}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tevra_check_linux_only)

# ---- The list

# Peers that exist on Linux only.
tevra_linux_only(tests/files/libreoffice_conversion_test.cpp
  "LibreOffice converts the documents: it runs on Linux only here")
tevra_linux_only(test_files:Conversion.EachConversionWorksInAFolderOfItsOwnThatStays
  "the stand-in LibreOffice is a POSIX shell script")
tevra_linux_only(test_files:Conversion.APdfUnderAnotherNameIsFoundByTheSmallestName
  "the stand-in LibreOffice is a POSIX shell script")
tevra_linux_only(test_files:Conversion.ALibreOfficeThatRanAndMadeNoPdfGivesTheConversionFailureWithItsReason
  "the stand-in LibreOffice is a POSIX shell script")
tevra_linux_only(test_files:Conversion.AConverterThatNeverEndsIsKilledAtItsDeadlineAndTheDeadlineMessageWins
  "the stand-in LibreOffice is a POSIX shell script")
tevra_linux_only(test_files:Conversion.AChildsExitCodeDecidesAndOneThatCannotStartIsAFailure
  "its children are the POSIX true and false (the system capability's tests start children on both systems)")
tevra_linux_only(test_app_config:AppConfig.KeyInTheSettingFormVerifiesWhatTheMatchingSecretKeySigned
  "signs a package with the minisign tool, a Linux program here")

# Behaviours only POSIX systems have.
tevra_linux_only(test_files:LocalFiles.SpecialFilesAreRefusedWithoutWaitingForAPeer
  "FIFOs and /dev/null")
tevra_linux_only(test_files:LocalFiles.ThePseudonymisationFolderIsTheUsersAlone
  "POSIX permission bits and a planted symbolic link (Windows: the owner-only descriptor, tested by the system capability)")
tevra_linux_only(test_files:LocalFiles.ATextFileWithoutAUsableNameOrThatCannotBeWrittenFails
  "the replies quote Linux's own error texts")
tevra_linux_only(test_directus:Files.AnUploadOfASpecialFileIsRefusedWithoutWaitingOrReadingWithoutEnd
  "FIFOs and /dev/zero")
tevra_linux_only(test_core:LogsTest.LogFilesAreCreatedReadableByTheirOwnerOnly
  "the POSIX umask and modes (Windows: the owner-only descriptor, tested by the system capability)")
tevra_linux_only(test_net:HttpTimeLimit.ConnectLimitEndsAConnectionThatIsNeverAccepted
  "a listener whose full backlog drops handshakes: Linux's TCP behaviour (Windows refuses them)")
tevra_linux_only(test_core:PanicTest.CrashBacktracesNameTheFunctionsOfTheirFrames
  "the Windows crash log names frames by module and address only (MinGW has no libbacktrace)")
tevra_linux_only(test_app_config:ContextThread.RunsTheBuilderOnItsNamedThreadWithAnEightMebibyteStack
  "reads the thread's stack size through pthread_getattr_np (the system capability's tests check Windows' thread stacks)")
tevra_linux_only(test_print_inbox:InParis.*
  "sets the time zone by an IANA name in TZ, which Windows' C runtime does not read (it takes the system's zone)")
tevra_linux_only(test_print_inbox:Rfc3339.WritesAZeroOffsetAsPlusZero
  "sets the time zone by an IANA name in TZ, which Windows' C runtime does not read (it takes the system's zone)")
tevra_linux_only(test_platform_shell:StoreFixture.AnExistingFolderIsNarrowedToItsOwnerAndALinkInItsPlaceIsFollowed
  "plants a symbolic link to a folder, which Wine cannot make (Windows only with a privilege)")
tevra_linux_only(test_print_inbox:Inbox.ForgetDeletesACaptureOnceAndNothingOutsideTheQueue
  "plants a symbolic link to a folder, which Wine cannot make (Windows only with a privilege)")
tevra_linux_only(test_platform_hid:SystemHidTest.EnumeratesWithoutFailingAndRefusesAPathThatIsNotThere
  "Wine's HID stack lacks CM_Get_Device_Interface_PropertyW, so hidapi cannot start there")
tevra_linux_only(test_services:WebviewProbeTest.AFolderNameThatIsNotTextIsLoggedAsValidText
  "a file name that is not UTF-8 exists on Linux only (Windows' names are UTF-16)")
tevra_linux_only(test_lib:RunStepsTest.DebugModeOpensTheDeveloperToolsEvenWhenEmpty
  "sets a variable to the empty text, which the C runtime's environment on Windows cannot hold (it removes the variable)")
tevra_linux_only(tests/transfer/browser_test.cpp
  "drives a headless Chromium with the companion extension: Chromium runs on Linux only here")
tevra_linux_only(test_transcription:TakeFiles.AFolderThatIsALinkIsRefused
  "plants a symbolic link to a folder, which Wine cannot make (Windows only with a privilege)")
tevra_linux_only(test_transcription:TakeFiles.DeletionTakesOnlyTakeFilesOfTheTakeFolder
  "plants a symbolic link to a file, which Wine cannot make (Windows only with a privilege)")
tevra_linux_only(test_transcription:TakeFiles.AKillAtAnyInstantOfATakesLifeLeavesItLinkedToItsRecordKeptOrReported
  "starts and kills 200 programs: under Wine each start takes about a second, past the test's limit (the system capability's tests kill children on Windows)")
