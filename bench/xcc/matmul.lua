-- The integer matrix multiply of matmul.c, the matrices as flat arrays
-- indexed from 0 as in C.
--
--   lua5.4 matmul.lua N REPS
local n = math.tointeger(tonumber(arg[1])) or 0
local reps = math.tointeger(tonumber(arg[2])) or 0
if n > 20 then n = 20 end
local a, b, c = {}, {}, {}
local hash = 0
for rep = 0, reps - 1 do
    for i = 0, n - 1 do
        for j = 0, n - 1 do
            a[i * n + j] = (i + j + rep) % 9 - 4
            b[i * n + j] = (i * j + rep) % 7 - 3
        end
    end
    for i = 0, n - 1 do
        for j = 0, n - 1 do
            local s = 0
            for k = 0, n - 1 do s = s + a[i * n + k] * b[k * n + j] end
            c[i * n + j] = s
        end
    end
    for i = 0, n * n - 1 do hash = (hash * 31 + c[i]) & 0xFFFFFFFF end
end
io.write(string.format("matmul %d %d: hash %d\n", n, reps, hash))
