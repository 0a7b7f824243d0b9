# The two-machine episode harness (tests/state/rb_pair.cpp) stands in for the peer session's
# rollback channel, input frames and state transfers by wrapping these session calls. Every target
# that links the harness takes the whole list: one left out reaches the real session with the
# harness's stand-in pointer.
function(velmora_rb_pair_wraps target)
  target_link_options(${target} PRIVATE LINKER:--wrap=psx_netplay_active
    LINKER:--wrap=rnet_session_send_rb_sync LINKER:--wrap=rnet_session_send_rb_seal_rows
    LINKER:--wrap=rnet_session_send_rb_baseline LINKER:--wrap=rnet_session_send_rb_post
    LINKER:--wrap=rnet_session_send_rb_resolved LINKER:--wrap=rnet_session_send_rb_frame_commit
    LINKER:--wrap=rnet_session_take_rb_sync LINKER:--wrap=rnet_session_take_rb_seal_rows
    LINKER:--wrap=rnet_session_take_rb_baseline LINKER:--wrap=rnet_session_take_rb_post
    LINKER:--wrap=rnet_session_take_rb_resolved LINKER:--wrap=rnet_session_rb_last_take_from
    LINKER:--wrap=rnet_session_peek_remote_input LINKER:--wrap=rnet_session_remote_tip
    LINKER:--wrap=rnet_session_get_stats LINKER:--wrap=rnet_session_state_busy
    LINKER:--wrap=rnet_session_state_probe LINKER:--wrap=rnet_session_state_probe_take_reply
    LINKER:--wrap=rnet_session_state_probe_finish LINKER:--wrap=rnet_session_state_probe_pending
    LINKER:--wrap=rnet_session_state_probe_reply LINKER:--wrap=rnet_session_state_begin
    LINKER:--wrap=rnet_session_state_take_ready_from LINKER:--wrap=rnet_session_state_finish_from)
endfunction()
