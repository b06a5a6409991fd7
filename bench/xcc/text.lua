-- The string and ctype loop of text.c. The ctype tests are small functions
-- over character codes (C's locale classes for ASCII), the text is a Lua
-- string read with string.byte.
--
--   lua5.4 text.lua LENGTH REPS
local byte = string.byte

local function isalpha(c) return (c >= 65 and c <= 90) or (c >= 97 and c <= 122) end
local function isdigit(c) return c >= 48 and c <= 57 end
local function toupper(c)
    if c >= 97 and c <= 122 then return c - 32 end
    return c
end

local length = math.tointeger(tonumber(arg[1])) or 0
local reps = math.tointeger(tonumber(arg[2])) or 0
if length > 4096 then length = 4096 end

local chars = {}
local seed = 12345
for i = 1, length do
    seed = (seed * 1103515245 + 12345) & 0xFFFFFFFF
    local r = (seed >> 16) & 63
    local c
    if r < 26 then c = 97 + r
    elseif r < 36 then c = 65 + (r - 26) * 2
    elseif r < 44 then c = 48 + (r - 36)
    elseif r < 56 then c = 32
    elseif r < 60 then c = 46
    else c = 10 end
    chars[i] = string.char(c)
end
local text = table.concat(chars)

local words, vowels, capitals, digits, sum = 0, 0, 0, 0, 0
for _ = 1, reps do
    local in_word = false
    for i = 1, length do
        local c = byte(text, i)
        if isalpha(c) then
            if not in_word then words = words + 1 end
            in_word = true
            local u = toupper(c)
            if u == 65 or u == 69 or u == 73 or u == 79 or u == 85 then vowels = vowels + 1 end
            if u == c then capitals = capitals + 1 end
            sum = sum + u
        else
            in_word = false
            if isdigit(c) then
                digits = digits + 1
                sum = sum + (c - 48)
            end
        end
    end
end
sum = sum & 0xFFFFFFFF
io.write(string.format("text %d %d: %d words, %d vowels, %d capitals, %d digits, sum %d\n",
                       length, reps, words, vowels, capitals, digits, sum))
