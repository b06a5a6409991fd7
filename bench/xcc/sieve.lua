-- The sieve of sieve.c: primes up to LIMIT (at most 4096), sieved REPS
-- times, each time up to a limit a little lower.
--
--   lua5.4 sieve.lua LIMIT REPS
local limit = math.tointeger(tonumber(arg[1])) or 0
local reps = math.tointeger(tonumber(arg[2])) or 0
if limit > 4096 then limit = 4096 end
local composite = {}
local count, largest = 0, 0
for rep = 0, reps - 1 do
    local n = limit - (rep & 15)
    for i = 0, n do composite[i] = false end
    local i = 2
    while i * i <= n do
        if not composite[i] then
            for j = i * i, n, i do composite[j] = true end
        end
        i = i + 1
    end
    for i = 2, n do
        if not composite[i] then
            count = count + 1
            largest = i
        end
    end
end
io.write(string.format("sieve %d %d: %d primes, largest %d\n", limit, reps, count, largest))
