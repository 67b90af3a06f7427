-- Stops each thread after TRELVO_REQUESTS answers, for a bounded number of calls.
local limit = tonumber(os.getenv("TRELVO_REQUESTS") or "10000")
local seen = 0
function response(status, headers, body)
  seen = seen + 1
  if seen >= limit then
    wrk.thread:stop()
  end
end
