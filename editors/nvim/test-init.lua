-- Neovim as an editor's client of vemtool lsp, headless, for the tests:
--   VEMTOOL=/path/to/vemtool VEMTOOL_RESULT=out.txt \
--     nvim --headless --clean -u editors/nvim/test-init.lua plan.dat
-- It sets the server up as the README says, collects the diagnostics of
-- the data file (ranges, severities, codes, related information), edits
-- the buffer and collects them again, asks for a hover and a definition,
-- writes what it saw to VEMTOOL_RESULT and quits.
local here = debug.getinfo(1, 'S').source:sub(2):match('(.*/)') or './'
package.path = here .. '?.lua;' .. package.path
require('vemtool').setup({ cmd = { os.getenv('VEMTOOL'), 'lsp' } })

local lines = {}
local function say(text)
  table.insert(lines, text)
end

local function finish()
  local file = io.open(os.getenv('VEMTOOL_RESULT'), 'w')
  file:write(table.concat(lines, '\n') .. '\n')
  file:close()
  vim.cmd('qa!')
end

local function range(r)
  return string.format('%d:%d-%d:%d', r.start.line, r.start.character, r['end'].line,
    r['end'].character)
end

-- The diagnostics as the server sent them, in the client's own store.
local function diagnostics(buf)
  local all = vim.diagnostic.get(buf)
  table.sort(all, function(a, b)
    return a.lnum * 1000 + a.col < b.lnum * 1000 + b.col
  end)
  if #all == 0 then
    say('  (none)')
  end
  for _, d in ipairs(all) do
    local lsp = (d.user_data or {}).lsp or {}
    say(string.format('  %d:%d-%d:%d %s [%s] %s%s', d.lnum, d.col, d.end_lnum, d.end_col,
      vim.diagnostic.severity[d.severity], d.source or '', d.message,
      lsp.code and (' (code ' .. tostring(lsp.code) .. ')') or ''))
    for _, related in ipairs(lsp.relatedInformation or {}) do
      say('    related ' .. range(related.location.range) .. ' ' .. related.message)
    end
  end
end

local function wait_for(condition, what)
  if not vim.wait(10000, condition, 20) then
    say('timed out waiting for ' .. what)
    finish()
  end
end

local function request(buf, method, line, character)
  local params = {
    textDocument = vim.lsp.util.make_text_document_params(buf),
    position = { line = line, character = character },
  }
  local answers = vim.lsp.buf_request_sync(buf, method, params, 10000) or {}
  for _, answer in pairs(answers) do
    return answer.result
  end
end

-- The file named on the command line is loaded once the editor has started.
vim.api.nvim_create_autocmd('VimEnter', {
  callback = function()
    local buf = vim.api.nvim_get_current_buf()
    wait_for(function()
      return #vim.diagnostic.get(buf) > 0
    end, 'the first diagnostics')
    say('opened')
    diagnostics(buf)

    local hover = request(buf, 'textDocument/hover', 12, 14)
    say('hover on the IPEI of user 1')
    say('  ' .. (hover and hover.contents.value:gsub('\n', '\n  ') or 'nothing'))
    local definition = request(buf, 'textDocument/definition', 12, 14)
    say('definition of the IPEI of user 1')
    for _, location in ipairs(definition or {}) do
      say('  ' .. range(location.range))
    end

    -- The duplicate IPEI made unique, but with the wrong check character:
    -- the error goes, a warning comes.
    vim.api.nvim_buf_set_lines(buf, 12, 13, false, { 'User 1 :0,1,00100 0000201 3,,Lodge,202,,,' })
    wait_for(function()
      local now = vim.diagnostic.get(buf)
      return #now == 1 and now[1].severity == vim.diagnostic.severity.WARN
    end, 'the diagnostics after the edit')
    say('after the edit')
    diagnostics(buf)
    finish()
  end,
})
