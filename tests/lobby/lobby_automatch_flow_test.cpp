// Automatch against the real test lobby server in the test's network namespace: two signed-in
// lobby_drive processes queue, are offered to each other, answer, and end in one room that starts
// as any other; declining, letting an offer lapse and a server without rooms end as the players
// are told.
#include "lobby_drive_process.h"
#include "lobby_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using lobby_drive_process::Drive;

const std::string kDisc(64, 'c');

// One player: a lobby_drive with its own credential file, signed in to one of the server's
// accounts (or a guest without one).
struct Player {
    lobby_fixture::TempDir dir;
    Drive drive;
    std::string account;
    Player(const std::string& name, const std::string& acct) : drive(name), account(acct) {}
};

// A server with two accounts and the game's one ruleset, plus the given automatch options.
std::vector<std::string> server_args(std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--auth-account", "acctA:secret-a:Ann", "--auth-account", "acctB:secret-b:Bob",
                                     "--automatch-ruleset", "Fight|ranked|Ranked 1v1", "--automatch-need-account", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

void enter(Player& p, const std::string& url, const std::string& name)
{
    Drive& d = p.drive;
    if (!p.account.empty()) {
        const std::string secret = p.dir.path() + "/netplay_secret";
        std::ofstream(secret) << p.account << "\n";
        d.run("signin " + secret + " " + url);
        for (int i = 0; i < 100; ++i) {
            d.say("account");
            if (d.expect("account state=").find("state=2") != std::string::npos)
                break;
            usleep(50000);
        }
    }
    d.run("name " + name);
    d.run("game Fight 1.0");
    d.run("disc " + kDisc);
    d.run("connect " + url);
    d.expect("event welcome");
    d.run("rulesets");
    d.expect("event automatch_rulesets_ok");
}

std::string am(Drive& d)
{
    d.say("am");
    return d.expect("am state=");
}

// Both signed in, queued and offered to each other.
void offered(Player& a, Player& b, const std::string& url)
{
    enter(a, url, "Ann");
    enter(b, url, "Bob");
    a.drive.run("amqueue - 0 -");
    a.drive.expect("event automatch_queued");
    b.drive.run("amqueue ranked 0 -");
    b.drive.expect("event automatch_queued");
    a.drive.expect("event automatch_found");
    b.drive.expect("event automatch_found");
}

class AutomatchFlow : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {})
    {
        server_ = std::make_unique<lobby_fixture::LobbyServer>(server_args(std::move(extra)));
        ASSERT_TRUE(server_->running());
        url_ = server_->url();
    }
    void TearDown() override
    {
        if (HasFailure() && server_)
            for (const std::string& l : server_->lines())
                std::fprintf(stderr, "%.300s\n", l.c_str());
    }
    std::unique_ptr<lobby_fixture::LobbyServer> server_;
    std::string url_;
};

TEST_F(AutomatchFlow, PairAcceptsJoinsOneAutomatchRoomAndStartsIt)
{
    start();
    Player ann("ann", "acctA secret-a"), bob("bob", "acctB secret-b");
    offered(ann, bob, url_);
    EXPECT_NE(am(ann.drive).find("state=2 room=0 pool=1 secs=0 found=Bob/15 error="), std::string::npos);
    EXPECT_NE(am(bob.drive).find("found=Ann/15"), std::string::npos);
    // Each probe reached the server's echo in the agreed layout, and each player's latency was
    // told once, with the queue or right after it.
    EXPECT_TRUE(server_->wait_line("automatch probe 14 bytes magic ok type 200"));
    std::vector<std::string> ids;
    for (const std::string& l : server_->lines())
        if (l.find("automatch queued ") != std::string::npos)
            ids.push_back(l.substr(l.find("queued ") + 7, l.find(" ruleset") - l.find("queued ") - 7));
    ASSERT_EQ(ids.size(), 2u);
    // A latency not known at the queue is told after it, and may reach the server after the echo.
    for (const std::string& id : ids) {
        if (server_->wait_line("automatch queued " + id + " ruleset ranked rtt -1 ", 0)) {
            EXPECT_TRUE(server_->wait_line("automatch rtt " + id + " ")) << id;
        }
    }
    for (const std::string& id : ids) {
        int told = 0;
        for (const std::string& l : server_->lines())
            told += (l.find("automatch queued " + id + " ruleset ranked rtt ") != std::string::npos &&
                     l.find(" rtt -1 ") == std::string::npos) ||
                    l.find("automatch rtt " + id + " ") != std::string::npos;
        EXPECT_EQ(told, 1) << id;
    }

    ann.drive.run("amaccept 1");
    EXPECT_NE(am(ann.drive).find("state=3"), std::string::npos);
    bob.drive.run("amaccept 1");
    for (Player* p : {&ann, &bob}) {
        p->drive.expect("event joined");
        EXPECT_NE(am(p->drive).find("state=0 room=1"), std::string::npos);
    }
    // The room then runs as any other; the first to queue hosts it, as the snapshot after "joined"
    // tells.
    Drive& host = ann.drive;
    Drive& guest = bob.drive;
    bool hosts = false;
    for (int i = 0; i < 60 && !hosts; ++i) {
        host.say("state");
        hosts = host.expect("room lobby=").find(" host=1 ") != std::string::npos;
        if (!hosts)
            usleep(50000);
    }
    ASSERT_TRUE(hosts);
    for (Drive* d : {&host, &guest}) {
        d->run("bios 1 0 0");
        d->run("ready 1");
    }
    guest.expect("all=1");
    host.expect("all=1");
    host.run("start");
    for (Drive* d : {&host, &guest}) {
        d->expect("event launch");
        d->say("launchinfo");
        EXPECT_NE(d->expect("launchinfo").find("pending=1 error= ice=1"), std::string::npos);
    }
}

TEST_F(AutomatchFlow, DeclineCoolsTheDeclinerDownAndRequeuesTheOther)
{
    start({"--automatch-cooldown-secs", "30"});
    Player ann("ann", "acctA secret-a"), bob("bob", "acctB secret-b");
    offered(ann, bob, url_);
    ann.drive.run("amaccept 0");
    ann.drive.expect("event automatch_cancelled");
    EXPECT_NE(am(ann.drive).find("state=4 room=0 pool=0 secs=0 found=/-1 error=30 Second Cooldown For Declining"),
              std::string::npos);
    bob.drive.expect("event automatch_requeue");
    EXPECT_NE(am(bob.drive).find("state=1 room=0 pool=1"), std::string::npos);
    // Queueing again during the cooldown is refused with the seconds left.
    ann.drive.run("amqueue - 0 -");
    ann.drive.expect("event error cooldown");
    const std::string state = am(ann.drive);
    EXPECT_NE(state.find("state=4"), std::string::npos) << state;
    EXPECT_TRUE(state.find("error=30 Second Cooldown For Declining") != std::string::npos ||
                state.find("error=29 Second Cooldown For Declining") != std::string::npos)
        << state;

    // A player without an account is told to sign in.
    Player guest("guest", "");
    enter(guest, url_, "Gus");
    guest.drive.run("amqueue - 0 -");
    guest.drive.expect("event error need_account");
    EXPECT_NE(am(guest.drive).find("state=4 room=0 pool=0 secs=0 found=/-1 error=Sign in to use automatch"),
              std::string::npos);
}

TEST_F(AutomatchFlow, UnansweredOfferLapsesAndTheAcceptingPlayerWaitsAgain)
{
    start({"--automatch-accept-secs", "1"});
    Player ann("ann", "acctA secret-a"), bob("bob", "acctB secret-b");
    offered(ann, bob, url_);
    ann.drive.run("amaccept 1");
    bob.drive.expect("event automatch_cancelled", false, 4000);
    EXPECT_NE(am(bob.drive).find("state=4 room=0 pool=0 secs=0 found=/-1 error=The offer lapsed before you answered"),
              std::string::npos);
    ann.drive.expect("event automatch_requeue", false, 4000);
    EXPECT_NE(am(ann.drive).find("state=1 room=0 pool=1"), std::string::npos);
}

TEST_F(AutomatchFlow, AcceptedPairWithoutARoomLeftFails)
{
    start({"--automatch-rooms", "0"});
    Player ann("ann", "acctA secret-a"), bob("bob", "acctB secret-b");
    offered(ann, bob, url_);
    ann.drive.run("amaccept 1");
    bob.drive.run("amaccept 1");
    for (Player* p : {&ann, &bob}) {
        p->drive.expect("event automatch_requeue");
        const std::string state = am(p->drive);
        EXPECT_NE(state.find("state=4 room=0 "), std::string::npos) << state;
        EXPECT_NE(state.find(" error=The server is out of rooms -- try again shortly"), std::string::npos) << state;
    }
}

}  // namespace
