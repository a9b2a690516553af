/*
 * Checks how the path and query of a viewer's request become a choice: the stream, a document, a
 * set of PIDs, a service, or a reason why the request is bad. Each row calls read_path once and
 * compares kind, text and service number. The reasons are compared word for word, so a change of
 * wording there has to be made here too.
 */
#include "server/stream_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tesmira {
namespace {

struct PathCase {
  std::string path;
  std::string query;
  PathKind kind;
  std::string pids_or_why;  // the PIDs as text for pids and all_pids, the reason for bad
  // 2176 is expected for both 2176 and 0x880, as numbers may be decimal or hexadecimal. Rows that
  // leave it out expect 0, which is no valid service.
  int32_t service = 0;
};

TEST(StreamPath, ReadsEveryFormAndNamesWhatIsWrong) {
  // PID lists come back sorted and without duplicates, so 256,0,17,0 reads as 0,17,256. Reasons
  // count items from 1 and quote them as written, hence 0x2000 and not 8192. The twenty-digit PID
  // does not fit in 64 bits and must still be called too large, not wrap round to some valid
  // value.
  const std::vector<PathCase> cases = {
      {"/", "", PathKind::stream, ""},
      {"/", "src=1&freq=11778", PathKind::stream, ""},
      {"/status.json", "", PathKind::status_json, ""},
      {"/metrics", "", PathKind::metrics, ""},
      {"/playlist.m3u", "", PathKind::playlist, ""},
      {"/pids/0,17,256", "", PathKind::pids, "0,17,256"},
      {"/pids/256,0,17,0", "", PathKind::pids, "0,17,256"},
      {"/pids/0x100,8191", "", PathKind::pids, "256,8191"},
      {"/", "pids=0,17,256", PathKind::pids, "0,17,256"},
      // SAT>IP clients put the PIDs among other parameters.
      {"/", "src=1&freq=11778&pol=v&msys=dvbs&pids=0,18", PathKind::pids, "0,18"},
      {"/pids/all", "", PathKind::all_pids, "all"},
      {"/", "pids=all", PathKind::all_pids, "all"},
      {"/service/2176", "", PathKind::service, "", 2176},
      {"/service/0x880", "", PathKind::service, "", 2176},
      {"/service/65535", "", PathKind::service, "", 65535},
      // A pids parameter counts only on the stream's own path.
      {"/metrics", "pids=9000", PathKind::metrics, ""},
      {"/pids", "", PathKind::unknown, ""},
      {"/nothing", "", PathKind::unknown, ""},
      {"/pids/", "", PathKind::bad, "the pids list is empty"},
      {"/", "pids=", PathKind::bad, "the pids list is empty"},
      {"/pids/0,,17", "", PathKind::bad, "pids item 2 is empty"},
      {"/pids/0,17,", "", PathKind::bad, "pids item 3 is empty"},
      {"/pids/8192", "", PathKind::bad, "pids item 1 (8192) is above 8191"},
      {"/pids/0,0x2000", "", PathKind::bad, "pids item 2 (0x2000) is above 8191"},
      {"/pids/99999999999999999999", "", PathKind::bad,
       "pids item 1 (99999999999999999999) is above 8191"},
      {"/pids/0,video", "", PathKind::bad, "pids item 2 (video) is not a PID"},
      {"/pids/-1", "", PathKind::bad, "pids item 1 (-1) is not a PID"},
      {"/pids/0,all", "", PathKind::bad, "pids item 2 (all) is not a PID"},
      {"/pids/0x", "", PathKind::bad, "pids item 1 (0x) is not a PID"},
      {"/pids/17/", "", PathKind::bad, "pids item 1 (17/) is not a PID"},
      {"/service/0", "", PathKind::bad, "service 0 is not a programme number from 1 to 65535"},
      {"/service/65536", "", PathKind::bad,
       "service 65536 is not a programme number from 1 to 65535"},
      {"/service/", "", PathKind::bad, "service  is not a programme number from 1 to 65535"},
      {"/service/tv1", "", PathKind::bad, "service tv1 is not a programme number from 1 to 65535"},
  };
  for (const PathCase& t : cases) {
    SCOPED_TRACE(t.path + "?" + t.query);
    const PathChoice c = read_path(t.path, t.query);
    EXPECT_EQ(c.kind, t.kind);
    if (t.kind == PathKind::bad) {
      EXPECT_EQ(c.why, t.pids_or_why);
    } else {
      EXPECT_EQ(c.pids_text, t.pids_or_why);
    }
    // Checked for bad rows too: a refused number such as 65536 must not be left in the choice.
    EXPECT_EQ(c.service, t.service);
  }
}

TEST(StreamPath, AReasonShowsALongItemCut) {
  const PathChoice c = read_path("/pids/" + std::string(100, 'x'), "");
  // Of the 100 characters the first 32 are shown, then three dots, so a request cannot make the
  // reason as long as it likes.
  EXPECT_EQ(c.why, "pids item 1 (" + std::string(32, 'x') + "...) is not a PID");
}

}  // namespace
}  // namespace tesmira
