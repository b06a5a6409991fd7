-- The loop of sum_loop.c: the sum of (i * i) mod 7 for i below N, in 32-bit
-- unsigned arithmetic.
--
--   lua5.4 sum_loop.lua N
local n = math.tointeger(tonumber(arg[1])) or 0
local sum = 0
for i = 0, n - 1 do sum = sum + ((i * i) & 0xFFFFFFFF) % 7 end
io.write(string.format("sum_loop %d: %d\n", n, sum & 0xFFFFFFFF))
