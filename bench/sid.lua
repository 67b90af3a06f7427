-- Every request names the session given in TRELVO_SID.
local sid = os.getenv("TRELVO_SID") or ""
wrk.path = wrk.path .. "?sid=" .. sid
