// The journal's exact JSON form and how it is read back.
#include "records/transaction.h"

#include <gtest/gtest.h>

namespace glv::records {
namespace {

transaction Sample() {
  transaction t;
  t.items = {{"/g/Glenvarrow.pck", "/g/.s/new/Glenvarrow.pck", "/g/.s/previous-0", true, true,
              std::string(64, 'a')},
             {"/g/A&B <x>.exe", "/g/.s/new/x", "/g/.s/previous-1", false, false, ""}};
  t.data = "/home/p/data";
  t.executable = "C:\\Games\\Glenvarrow.exe";
  t.phase = "installing";
  return t;
}

TEST(Transaction, ExactJsonForm) {
  EXPECT_EQ(TransactionJson(Sample()),
            R"({"items":[{"target":"/g/Glenvarrow.pck","source":"/g/.s/new/Glenvarrow.pck",)"
            R"("backup":"/g/.s/previous-0","existed":true,"installed":true,)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
            R"({"target":"/g/A\u0026B \u003cx\u003e.exe","source":"/g/.s/new/x",)"
            R"("backup":"/g/.s/previous-1","existed":false,"installed":false,"sha256":""}],)"
            R"("data":"/home/p/data","executable":"C:\\Games\\Glenvarrow.exe",)"
            R"("phase":"installing"})");
  EXPECT_EQ(TransactionJson(transaction{}), R"({"items":[],"data":"","executable":"","phase":""})");
}

TEST(Transaction, RoundTrips) {
  Result<transaction> back = ParseTransaction(TransactionJson(Sample()));
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Comparing the JSON again covers each field that the exact form shows, with no need for an
  // operator== on transaction.
  EXPECT_EQ(TransactionJson(*back), TransactionJson(Sample()));
}

TEST(Transaction, ReadingRules) {
  Result<transaction> t = ParseTransaction(
      R"({"ITEMS":[{"Target":"t","INSTALLED":true,"extra":1},null],"Phase":"Prepared",)"
      R"("data":null,"other":{"x":[]}})");
  ASSERT_TRUE(t.ok()) << t.error().message();
  ASSERT_EQ(t->items.size(), 2u);
  EXPECT_EQ(t->items[0].target, "t");
  EXPECT_TRUE(t->items[0].installed);
  // Unknown is no "nothing was there": that reading would let a rollback remove the file.
  EXPECT_TRUE(t->items[0].existed);
  EXPECT_EQ(t->items[0].sha256, "");
  EXPECT_EQ(t->items[1].target, "");
  EXPECT_EQ(t->phase, "Prepared");  // the phase itself keeps its letter case
  EXPECT_EQ(t->data, "");

  Result<transaction> stated =
      ParseTransaction(R"({"items":[{"existed":false,"SHA256":"ab"},{"existed":null}]})");
  ASSERT_TRUE(stated.ok()) << stated.error().message();
  EXPECT_FALSE(stated->items[0].existed);
  EXPECT_EQ(stated->items[0].sha256, "ab");
  EXPECT_TRUE(stated->items[1].existed);

  for (const char* bad :
       {R"({"items":{}})", R"({"items":[1]})", R"({"phase":1})", R"({"items":[{"existed":"yes"}]})",
        R"({"items":[{"sha256":1}]})", R"([])", R"({} {})", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTransaction(bad).ok());
  }
}

}  // namespace
}  // namespace glv::records
