-- The recursive Fibonacci of fib.c.
--
--   lua5.4 fib.lua N
local function fib(n)
    if n < 2 then return n end
    return fib(n - 1) + fib(n - 2)
end
local n = math.tointeger(tonumber(arg[1])) or 0
io.write(string.format("fib %d: %d\n", n, fib(n)))
