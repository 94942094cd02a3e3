-- string.dump of functions that hold halts gives the bytes the stock compiler gives, and loads back.
local function hex(s)
  return (string.gsub(s, ".", function(c) return string.format("%02x", string.byte(c)) end))
end

local up = 10
local function sample(a, b)
  if a < b then
    return a + up
  end
  local t = {1, 2, 3, a, b}
  for k, v in pairs(t) do
    b = b or k
  end
  return b
end

local d = string.dump(sample)
print(#d)
print(hex(d))
local again = assert(loadstring(d))
print(pcall(again, 1, 2))
print(sample(1, 2), sample(3, 2))
