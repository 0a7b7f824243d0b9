// A room played through by three lobby clients in their own processes (host, guest, spectator)
// against the real lobby_server, inside the test's network namespace; then a fourth, fresh process
// takes the room over from the guest's launch record.
#include "lobby_fixture.h"

#include "lobby_drive_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lobby_drive_process::Drive;

TEST(LobbyRoomFlow, HostGuestAndSpectatorShareOneRoomUntilLaunch)
{
    lobby_fixture::LobbyServer server;
    ASSERT_TRUE(server.running());
    const std::string url = server.url("ws", "/lobby");

    Drive host("host"), guest("guest"), watcher("spectator");
    struct Who {
        Drive& d;
        const char* name;
    } all[] = {{host, "Host \"H\""}, {guest, "Gäst"}, {watcher, "W}atch"}};
    for (Who& w : all) {
        w.d.run(std::string("name ") + w.name);
        w.d.run("game Fight 1.0");
        w.d.run("connect " + url);
        w.d.expect("event welcome");
        w.d.expect("list 0");
    }
    host.run("prefs 2 1");
    host.run("create Arena secret");
    host.expect("room lobby=L1 in=1 host=1 slot=0 spect=0 count=1 max=2 all=0 launch=0 delay=3 members=0:p1:Host \"H\":0:0");

    guest.run("list");
    guest.expect("list 1 L1:Arena:1/2:1");
    guest.run("join 0 wrong");
    guest.expect("event error bad_password");
    guest.run("join 0 secret");
    guest.expect("room lobby=L1 in=1 host=0 slot=1 spect=0 count=2 max=2 all=0 launch=0 delay=3");
    watcher.run("list");
    watcher.expect("list 1 L1:Arena:2/2:1");
    watcher.run("join 0 secret");
    const std::string three = "members=0:p1:Host \"H\":0:0,1:p2:Gäst:0:0,64:p3:W}atch:0:1";
    watcher.expect("slot=64 spect=1 count=2 max=2 all=0 launch=0 delay=3 " + three);
    host.expect(three);
    guest.expect(three);

    // Ready with BIOS offers: every client sees everyone ready.
    guest.run("bios 1 0 0");
    guest.run("ready 1");
    host.run("ready 1");
    const std::string ready = "all=1 launch=0 delay=3 members=0:p1:Host \"H\":1:0,1:p2:Gäst:1:0,64:p3:W}atch:0:1";
    for (Who& w : all)
        w.d.expect(ready);

    // The guest asks the host to swap seats; then the host moves the members back.
    guest.run("swap 0");
    host.expect("swap_ask Gäst 1");
    host.run("answer 1");
    guest.expect("swap_result 2");
    const std::string swapped = "members=0:p2:Gäst:1:0,1:p1:Host \"H\":1:0,64:p3:W}atch:0:1";
    guest.expect(swapped);
    watcher.expect(swapped);
    host.expect("host=1 slot=1 spect=0 count=2 max=2 all=1 launch=0 delay=3 " + swapped);
    host.run("move 0 1");
    for (Who& w : all)
        w.d.expect(ready);

    // The spectator moves along its row, is kicked, and comes back to the first spectator place.
    watcher.run("seat 1");
    watcher.expect("event error seat_taken");
    watcher.run("seat 65");
    for (Who& w : all)
        w.d.expect("65:p3:W}atch:0:1");
    host.run("kick 65");
    watcher.expect("event kicked");
    watcher.expect("room lobby= in=0 host=0");
    host.expect("members=0:p1:Host \"H\":1:0,1:p2:Gäst:1:0", true);
    watcher.run("list");
    watcher.run("join 0 secret");
    host.expect(ready);
    guest.expect(ready);
    watcher.expect("all=0 launch=0 delay=3 members=0:p1:Host \"H\":1:0,1:p2:Gäst:1:0,64:p3:W}atch:0:1");

    // New caps reach everyone; start launches all three with the same room.
    host.run("caps 4");
    const std::string caps4 = "all=1 launch=0 delay=4 members=0:p1:Host \"H\":1:0,1:p2:Gäst:1:0,64:p3:W}atch:0:1";
    for (Who& w : all)
        w.d.expect(caps4);
    host.run("start");
    const std::string launched = "all=1 launch=1 delay=4 members=0:p1:Host \"H\":1:0,1:p2:Gäst:1:0,64:p3:W}atch:0:1";
    host.expect("event launch");
    host.expect("host=1 slot=0 spect=0 count=2 max=2 " + launched);
    guest.expect("event launch");
    guest.expect("host=0 slot=1 spect=0 count=2 max=2 " + launched);
    watcher.expect("event launch");
    watcher.expect("host=0 slot=64 spect=1 count=2 max=2 " + launched);

    // A fresh process takes the guest's room and launch over from its launch record.
    lobby_fixture::TempDir dir;
    const std::string record = dir.path() + "/launch.json";
    guest.say("record " + record);
    guest.expect("recorded 0");
    Drive fresh("fresh");
    fresh.say("ingest " + record);
    fresh.expect("ingest 0");
    fresh.expect("room lobby=L1 in=1 host=0 slot=1 spect=0 count=2 max=2 " + launched);
}

// Each refusal the server gives a join, as the client shows it; a refused join leaves the room
// untouched for the members already in it.
TEST(LobbyRoomFlow, RefusedJoinsCarryTheServersCodes)
{
    lobby_fixture::LobbyServer server;
    ASSERT_TRUE(server.running());
    const std::string url = server.url("ws", "/");
    const std::string disc_a(64, 'a'), disc_b(64, 'b');

    Drive host("host"), guest("guest"), late("late");
    for (Drive* d : {&host, &guest, &late}) {
        d->run("game Fight 1.0");
        d->run("disc " + disc_a);
        d->run("connect " + url);
        d->expect("event welcome");
    }
    host.run("needmod pack.hd 1.2");
    host.run("create Arena");
    host.expect("event created");

    struct Refusal {
        const char* setup;
        const char* join;
        const char* code;
    } refusals[] = {
        {"game Fight 2.0", "joinid L1", "version_mismatch"},
        {"game Other 1.0", "joinid L1", "game_mismatch"},
        {"game Fight 1.0", "joinid L9", "gone"},
        {"disc ", "joinid L1", "need_mods"},
    };
    for (const Refusal& r : refusals) {
        guest.run(r.setup);
        guest.run(r.join);
        guest.expect(std::string("event error ") + r.code);
    }
    guest.expect("need_mods 1 pack.hd:1.2");
    guest.run("disc " + disc_b);
    guest.run("joinid L1");
    guest.expect("event error disc_mismatch");
    guest.run("disc " + disc_a);
    guest.run("offer pack.hd 1.2");
    guest.run("joinid L1");
    guest.expect("room lobby=L1 in=1 host=0 slot=1");
    guest.run("joinid L1");
    guest.expect("event error already_in_lobby");
    guest.run("kick 0", -1);
    guest.run("start", -1);

    // No spectator places: a third player finds the room full.
    late.run("offer pack.hd 1.2");
    late.run("joinid L1");
    late.expect("event error full");
    host.expect("count=2 max=2 all=0 launch=0 delay=3 members=0:p1:Host:0:0,1:p2:Guest:0:0", true);

    // The host leaving closes the room for everyone in it.
    host.run("leave");
    host.expect("event left");
    guest.expect("event lobby_closed");
    guest.expect("room lobby= in=0");
}

}  // namespace
