-- Control flow whose operand words sit next to halted instructions: comparisons and their jumps,
-- and/or chains, numeric and generic loops, closures taking upvalues, table constructors, varargs,
-- coroutines and hooks.
local function cmp(a, b)
  local r = {}
  if a == b then r[#r + 1] = "eq" end
  if a < b then r[#r + 1] = "lt" end
  if a <= b then r[#r + 1] = "le" end
  if not (a > b) then r[#r + 1] = "ngt" end
  return table.concat(r, ",")
end
print(cmp(1, 2), cmp(2, 2), cmp(3, 2))

local x = nil
local y = x or "default"
local z = y and
  x
print(x, y, z)

local sum = 0
for i = 10, 1, -3 do
  sum = sum + i
end
local keys = {}
for k, v in pairs({a = 1, b = 2, c = 3}) do
  keys[#keys + 1] = k .. "=" .. v
end
table.sort(keys)
print(sum, table.concat(keys, " "))

local a, b, c = 1, 2, 3
local function adder()
  return a + b + c
end
local function nested()
  return function()
    return a * b * c, adder()
  end
end
print(adder(), nested()())

local big = {
  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,
  21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
  41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60,
  n = "named", select("#", 1, 2)
}
print(#big, big.n, big[60], big[61])

local function va(...)
  local n = select("#", ...)
  return n, ...
end
print(va(1, nil, 3))

local co = coroutine.wrap(function(p)
  while true do
    p = coroutine.yield(p * 2)
  end
end)
print(co(1), co(2), co(3))

local lines = 0
debug.sethook(function(event, line)
  lines = lines + 1
end, "l")
local w = 0
while w < 5 do
  w = w + 1
end
debug.sethook()
print("line events", lines)

local i = 0
repeat
  i = i + 1
until i >= 3
print(i, string.format("%5.2f", math.pi), ("x"):rep(3))
