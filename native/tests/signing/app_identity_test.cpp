// The program's own identity in a real Secret Service (each test runs in a
// private session with an unlocked keyring, see with_keyring.sh).
#include <gtest/gtest.h>

#include <ctime>

#include "signing/app_identity.h"
#include "signing/secret_store.h"
#include "support/run.h"

namespace qv::signing {
namespace {

// A failed lookup also comes back as no value, but it has marked the test as failed by then, so it
// can't pass for an empty store.
std::optional<std::string> stored_text() {
  auto text = secrets::lookup(secrets::kService, kIdentityAccount);
  EXPECT_TRUE(text.ok()) << text.error();
  return text.ok() ? *text : std::nullopt;
}

TEST(AppIdentity, IsMadeOnFirstUseStoredAndThenReused) {
  // Needs a keyring without the item; otherwise the call below would reuse an identity instead of
  // making one.
  ASSERT_FALSE(stored_text().has_value());
  auto first = app_identity();
  ASSERT_TRUE(first.ok()) << first.error();
  auto text = stored_text();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind("{\"key_der\":[", 0), 0u);
  // Another reader of the store sees the same item.
  test::Run lookup = test::run({"secret-tool", "lookup", "service", "com.quorvane.pdfeditor", "account", "signing-identity"});
  EXPECT_EQ(lookup.out, *text);
  auto second = app_identity();
  ASSERT_TRUE(second.ok());
  // Equal certificates show that the second call read the stored identity and did not make
  // another.
  EXPECT_EQ(second->certs_der, first->certs_der);
  EXPECT_EQ(describe(*second, "app")->subject, "CN=Quorvane PDF Editor (this Mac)");
}

TEST(AppIdentity, AnUnreadableItemIsReportedEveryTimeAndKept) {
  ASSERT_TRUE(secrets::store(secrets::kService, kIdentityAccount, "test", "not json").ok());
  // The second round shows that the first failure neither replaced the item nor changed the
  // answer.
  for (int i = 0; i < 2; ++i) {
    auto id = app_identity();
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error(), "The stored signing identity is unreadable: it is not a stored identity");
  }
  EXPECT_EQ(stored_text(), std::optional<std::string>("not json"));
}

TEST(AppIdentity, AnExpiredSelfSignedCertificateIsRenewed) {
  // Starts 7200 seconds ago and lasts 3600, so it ended an hour ago.
  auto old = generate_self_signed(kAppIdentityName, 2048, 3600, -7200);
  ASSERT_TRUE(old.ok());
  ASSERT_TRUE(secrets::store(secrets::kService, kIdentityAccount, "test", to_stored_form(*old)).ok());
  auto renewed = app_identity();
  ASSERT_TRUE(renewed.ok()) << renewed.error();
  EXPECT_NE(renewed->certs_der, old->certs_der);
  // The end was fixed before this line reads the clock, so ten minutes are allowed for the time in
  // between.
  EXPECT_GT(not_after_seconds(leaf(*renewed)->get()), std::time(nullptr) + kAppValiditySeconds - 600);
  // The renewed identity must also replace the old one in the store, or the next call would find
  // the expired one again.
  EXPECT_EQ(stored_text(), std::optional<std::string>(to_stored_form(*renewed)));
}

}  // namespace
}  // namespace qv::signing
