-- wrk script: sign-in traffic against /auth/login, with each request's client address
-- given in X-Forwarded-For (the services trust 127.0.0.1 as their proxy), and a count
-- of replies by status printed at the end.
--
-- BENCH_MODE=mix     players from BENCH_PLAYERS (lines "name password"); 70 % right
--                    passwords, 30 % wrong ones; clients spread over 1000 addresses
-- BENCH_MODE=flood   every request guesses BENCH_VICTIM's password from one address
-- BENCH_MODE=spread  guesses of unknown names, each from another address (throttling
--                    per account and address cannot help; only the hashing pool bounds it)
local mode = os.getenv("BENCH_MODE") or "mix"
local players = {}
counts = {}  -- global: done() reads it from each thread
local threads = {}

local function load_players()
  local file = os.getenv("BENCH_PLAYERS")
  if not file then return end
  for line in io.lines(file) do
    local name, password = line:match("^(%S+)%s+(%S+)$")
    if name then players[#players + 1] = {name, password} end
  end
end

function setup(thread)
  thread:set("id", #threads + 1)
  threads[#threads + 1] = thread
end

function init(args)
  load_players()
  math.randomseed(os.time() * 1000 + id)
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
end

local function address(n)
  return string.format("10.%d.%d.%d", math.floor(n / 65536) % 256, math.floor(n / 256) % 256, n % 256)
end

function request()
  local login, password, from
  if mode == "flood" then
    login, password, from = os.getenv("BENCH_VICTIM"), "wrong-guess", "192.0.2.66"
  elseif mode == "spread" then
    local n = math.random(1, 16000000)
    login, password, from = "nobody" .. n, "wrong-guess", address(n)
  else
    local p = players[math.random(#players)]
    login, password = p[1], p[2]
    if math.random() < 0.3 then password = "wrong-guess" end
    from = address(math.random(1000))
  end
  local body = string.format('{"login":"%s","password":"%s"}', login, password)
  return wrk.format(nil, "/auth/login", {["X-Forwarded-For"] = from}, body)
end

function response(status)
  counts[status] = (counts[status] or 0) + 1
end

function done()
  local total = {}
  for _, thread in ipairs(threads) do
    local c = thread:get("counts")
    for status, n in pairs(c) do total[status] = (total[status] or 0) + n end
  end
  local parts = {}
  for status, n in pairs(total) do parts[#parts + 1] = status .. "=" .. n end
  table.sort(parts)
  io.write("statuses: " .. table.concat(parts, " ") .. "\n")
end
