#include <gtest/gtest.h>

#include "DBTestFixture.h"

TEST_F(DBFixture, CreateAppendWalkAndFindKey) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable()) << errors.join("\n").toStdString();
  EXPECT_EQ(t->FieldCount(), 8);
  AddFirm(t, 3, "Hora", "Brno");
  AddFirm(t, 1, "Čáp", "Praha");
  AddFirm(t, 2, "Chalupa", "Brno");
  AddFirm(t, 4, "Cibulka", "Praha");
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(Walk(t, "CF"), QStringList({"1", "2", "3", "4"}));
  t->SetIndexName("iNAME");
  EXPECT_EQ(Walk(t), QStringList({"Cibulka", "Čáp", "Hora", "Chalupa"}));
  EXPECT_TRUE(t->FindKey({"čÁP"}));
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 1);
  t->Next();
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Hora");
  EXPECT_FALSE(t->FindKey({"Novák"}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Hora");  // not moved
  t->SetIndexName("");
  EXPECT_EQ(t->GetIndexName(), "");
  EXPECT_TRUE(t->FindKey({2}));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), "Chalupa");
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
}

TEST_F(DBFixture, QueryWithParameters) {
  TPellTable* t = CreateFirm();
  ASSERT_TRUE(t->OpenTable());
  AddFirm(t, 1, "Alfa", "Brno");
  AddFirm(t, 2, "Beta", "Praha");
  TPellQuery* q = engine->AddQuery("Q");
  q->SQL = QStringList{"SELECT \"NAME\" FROM \"FIRM\"", "WHERE \"CITY\" = :\"CITY\""};
  q->ParamByName("CITY")->SetAsString("Praha");
  ASSERT_TRUE(q->OpenQuery()) << errors.join("\n").toStdString();
  ASSERT_FALSE(q->Eof());
  EXPECT_EQ(q->FieldByName("NAME")->AsString(), "Beta");
  q->Next();
  EXPECT_TRUE(q->Eof());
  q->Close();
  q->SQL = QStringList{"UPDATE \"FIRM\" SET \"CITY\" = :CITY WHERE \"CF\" = :CF"};
  q->ParamByName("CF")->SetAsInteger(1);
  ASSERT_TRUE(q->ExecSQL());
  EXPECT_EQ(q->RowsAffected(), 1);
}
